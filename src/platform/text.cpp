/*
 * Validates, repairs, trims and upper-cases UTF-8 text. Every entry point steps through the text
 * with utf8_sequence_length, which checks each lead byte with expected_length and each second byte
 * with second_range. trim_unicode and fold_letter_case also turn each well-formed sequence into a
 * code point with decode. fold_letter_case writes its output through append_utf8 and uses one
 * shared C.UTF-8 locale.
 */
#include "platform/text.hpp"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <cstring>

namespace corvanta {
namespace {

// Allowed range of the second byte of a sequence, by lead byte.
struct SecondRange {
    unsigned char lo;
    unsigned char hi;
};

// Only the second byte needs narrowing. After E0 it must reach A0, or the value would fit in two
// bytes. After ED it stops below A0 to exclude surrogates. F0 needs 90 to avoid overlong forms,
// and F4 stops at 8F so nothing exceeds U+10FFFF.
inline SecondRange second_range(unsigned char lead) {
    if (lead == 0xE0) return {0xA0, 0xBF};
    if (lead == 0xED) return {0x80, 0x9F};
    if (lead == 0xF0) return {0x90, 0xBF};
    if (lead == 0xF4) return {0x80, 0x8F};
    return {0x80, 0xBF};
}

inline std::size_t expected_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;  // continuation byte, C0, C1, F5..FF
}

// memcpy allows an unaligned load, and the mask keeps the top bit of each byte, so zero means all
// eight bytes are below 0x80.
inline bool all_ascii8(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return (word & 0x8080808080808080ULL) == 0;
}

// Decodes one code point from a well-formed sequence of `len` bytes.
inline std::uint32_t decode(const unsigned char* p, std::size_t len) {
    // The masks strip the length marker from the lead byte and the 10 tag from each continuation
    // byte: C3 A9 gives (0x03 << 6) | 0x29 = U+00E9.
    switch (len) {
        case 1: return p[0];
        case 2: return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
        case 3: return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        default:
            return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
                   (p[3] & 0x3Fu);
    }
}

bool is_white_space(std::uint32_t c) {
    if (c >= 0x09 && c <= 0x0D) return true;
    if (c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680) return true;
    if (c >= 0x2000 && c <= 0x200A) return true;
    return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t& bad_length) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const unsigned char lead = p[0];
    const std::size_t len = expected_length(lead);
    if (len == 1) return 1;
    if (len == 0) {
        bad_length = 1;
        return 0;
    }
    const SecondRange range = second_range(lead);
    // A second byte outside the lead's range, or no second byte at all, makes the lead byte alone
    // the maximal subpart.
    if (n < 2 || p[1] < range.lo || p[1] > range.hi) {
        bad_length = 1;
        return 0;
    }
    for (std::size_t i = 2; i < len; ++i) {
        // A later byte that is absent or is not a continuation ends the subpart before it: E2 82
        // 41 gives bad_length 2, and 41 is read afresh on the next step.
        if (i >= n || (p[i] & 0xC0) != 0x80) {
            bad_length = i;
            return 0;
        }
    }
    return len;
}

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        // Eight ASCII bytes are skipped per step while that many remain; the byte-wise path
        // handles the tail and any non-ASCII byte.
        if (i + 8 <= n && all_ascii8(p + i)) {
            i += 8;
            continue;
        }
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        const std::size_t len = utf8_sequence_length(text.substr(i), bad);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string utf8_lossy(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        if (p[i] < 0x80) {
            out.push_back(static_cast<char>(p[i]));
            ++i;
            continue;
        }
        std::size_t bad = 0;
        const std::size_t len = utf8_sequence_length(text.substr(i), bad);
        if (len == 0) {
            out.append("\xEF\xBF\xBD");
            // Skipping bad bytes yields one U+FFFD per maximal subpart. Since bad is at least 1,
            // the loop always advances.
            i += bad;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string_view trim_unicode(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end) {
        std::size_t bad = 0;
        const std::size_t len = utf8_sequence_length(text.substr(begin, end - begin), bad);
        if (len == 0 || !is_white_space(decode(p + begin, len))) break;
        begin += len;
    }
    while (end > begin) {
        // Find the start of the last sequence: at most 3 continuation bytes back.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (p[start] & 0xC0) == 0x80) --start;
        std::size_t bad = 0;
        const std::size_t len = utf8_sequence_length(text.substr(start, end - start), bad);
        // The bytes from start to end must form exactly one well-formed sequence, so a stray
        // continuation byte or a cut-off tail stops the trim. For example, a trailing E3 80 80
        // decodes to U+3000 and is dropped.
        if (len != end - start || !is_white_space(decode(p + start, len))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

namespace {

// The locale whose character classes follow Unicode; none when the system
// has none. Made once and kept until the process ends.
locale_t unicode_locale() {
    // The static is built once, on the first call, even across threads. If C.UTF-8 is missing,
    // newlocale yields a null locale_t.
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

// The length is chosen by range: U+20AC is below 0x10000, so it becomes three bytes, E2 82 AC.
void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string fold_letter_case(std::string_view text) {
    const locale_t locale = unicode_locale();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t bad = 0;
        const std::size_t len = utf8_sequence_length(text.substr(i), bad);
        if (len == 0) {
            out.append(text.substr(i, bad));
            i += bad;
            continue;
        }
        std::uint32_t c = decode(p + i, len);
        if (c < 0x80) {
            // ASCII is folded without the locale, so 'q' (0x71) minus 32 gives 'Q' (0x51) even
            // when no locale exists.
            if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        } else if (locale != static_cast<locale_t>(nullptr)) {
            c = static_cast<std::uint32_t>(::towupper_l(static_cast<wint_t>(c), locale));
        }
        append_utf8(out, c);
        i += len;
    }
    return out;
}

}  // namespace corvanta
