/*
 * Encodes by packing each three bytes into a 24-bit value and emitting four 6-bit indices into
 * kAlphabet, with '=' padding for a short tail. Decoding reverses this one group of four at a time
 * through kDecode, a 256-entry reverse table built at compile time. Padding is accepted only in
 * the final group, and leftover bits must be zero, so each byte string has exactly one accepted
 * encoding.
 */
#include "platform/base64.hpp"

#include <array>

namespace corvanta {
namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_decode_table() {
    std::array<std::int8_t, 256> table{};
    // Every byte outside the alphabet, '=' included, maps to -1, so a pad anywhere but the final
    // group fails the decode.
    for (auto& entry : table) entry = -1;
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr std::array<std::int8_t, 256> kDecode = make_decode_table();

// Each byte is cast to uint8_t before widening, so a negative char spreads no sign bits into the
// 24-bit group.
template <typename Byte>
std::string encode_bytes(const Byte* data, std::size_t size) {
    std::string out;
    // Four output characters per started group of three, so 4 bytes reserve 8.
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t v = (std::uint32_t{static_cast<std::uint8_t>(data[i])} << 16) |
                                (std::uint32_t{static_cast<std::uint8_t>(data[i + 1])} << 8) |
                                std::uint32_t{static_cast<std::uint8_t>(data[i + 2])};
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    // A one-byte tail yields two symbols plus "==", and a two-byte tail yields three plus "=". For
    // example, 5 bytes make 4 + 4 = 8 characters.
    const std::size_t rest = size - i;
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t{static_cast<std::uint8_t>(data[i])} << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.append("==");
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint32_t{static_cast<std::uint8_t>(data[i])} << 16) |
                                (std::uint32_t{static_cast<std::uint8_t>(data[i + 1])} << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    return encode_bytes(bytes.data(), bytes.size());
}

std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
    return encode_bytes(bytes.data(), bytes.size());
}

std::optional<std::string> base64_decode(std::string_view text) {
    // Empty text passes this check and decodes to the empty string.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::size_t padding = 0;
        if (last) {
            // Only the final group may be padded: text[3] being '=' means one pad, and text[2]
            // being '=' as well means two.
            if (text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
        }
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if (k >= 4 - padding) {
                // Already known to be '=' for k == 3; check k == 2 for two pads.
                if (c != '=') return std::nullopt;
                // Pad positions shift in zero bits, so the three output bytes keep their places in
                // v.
                v <<= 6;
                continue;
            }
            const std::int8_t d = kDecode[c];
            if (d < 0) return std::nullopt;
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        if (padding == 2) {
            // With two pads, the second symbol's low 4 bits land in bits 12 to 15 of v and must be
            // zero. With one pad, the third symbol's low 2 bits land in bits 6 and 7.
            if ((v & 0xFFFF) != 0) return std::nullopt;  // non-canonical trailing bits
            out.push_back(static_cast<char>((v >> 16) & 0xFF));
        } else if (padding == 1) {
            if ((v & 0xFF) != 0) return std::nullopt;
            out.push_back(static_cast<char>((v >> 16) & 0xFF));
            out.push_back(static_cast<char>((v >> 8) & 0xFF));
        } else {
            out.push_back(static_cast<char>((v >> 16) & 0xFF));
            out.push_back(static_cast<char>((v >> 8) & 0xFF));
            out.push_back(static_cast<char>(v & 0xFF));
        }
    }
    return out;
}

}  // namespace corvanta
