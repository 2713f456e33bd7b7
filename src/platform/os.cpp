/*
 * Gives OS error text, random UUIDs and a huge-page hint. Error text comes from strerror_l under a
 * C locale made once, with "Unknown error" when that locale or message is unavailable. UUID bytes
 * come from getrandom, and std::random_device fills any bytes it leaves.
 */
#include "platform/os.hpp"

#include <sys/mman.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <locale.h>
#include <random>
#include <string>

namespace corvanta {
namespace {

locale_t c_locale() {
    // Created once and never freed: it lives as long as the process.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

void fill_random(unsigned char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = getrandom(out + done, size - done, 0);
        // Short reads add to `done` and loop; EINTR retries; zero or any other error falls through
        // to the fallback.
        if (got > 0) {
            done += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break;
    }
    if (done == size) return;
    // getrandom(2) is missing or failing: fall back to the library's source.
    std::random_device device;
    for (; done < size; ++done) out[done] = static_cast<unsigned char>(device() & 0xFF);
}

}  // namespace

std::string os_error_description(int err) {
    const locale_t locale = c_locale();
    const char* message = locale != static_cast<locale_t>(nullptr) ? strerror_l(err, locale) : nullptr;
    return message != nullptr ? message : "Unknown error";
}

std::string os_error_text(int err) {
    std::string text = os_error_description(err);
    text += " (os error ";
    text += std::to_string(err);
    text += ')';
    return text;
}

std::string new_uuid_v4() {
    unsigned char bytes[16];
    fill_random(bytes, sizeof bytes);
    // Byte 6 gets version nibble 4 (0xA7 becomes 0x47) and byte 8 variant bits 10 (0xF3 becomes
    // 0xB3).
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 groups.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0x0F]);
    }
    return out;
}

void prefer_huge_pages(void* data, std::size_t size) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // Start rounds up and end rounds down to 2 MiB: start 0x1F0000, size 0x400000 gives 0x200000
    // to 0x400000. A buffer holding no whole page gets no call.
    const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (start + size) & ~(kHuge - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace corvanta
