/*
 * Formats a Unix time as RFC 3339 text in UTC. format_rfc3339 splits the seconds into days and
 * time of day, turns the day count into a civil date, and writes each field with put_digits.
 */
#include "platform/time.hpp"

#include <time.h>

namespace corvanta {
namespace {

// Writes the sign, then zeros up to width digits, then the digits: 7 at width 2 gives 07, and -5
// at width 4 gives -0005. Width is only a minimum.
void put_digits(std::string& out, std::int64_t value, int width) {
    char buffer[24];
    int n = 0;
    std::uint64_t v = static_cast<std::uint64_t>(value < 0 ? -value : value);
    do {
        buffer[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0) out.push_back('-');
    for (int i = n; i < width; ++i) out.push_back('0');
    while (n > 0) out.push_back(buffer[--n]);
}

}  // namespace

std::string format_rfc3339(std::int64_t seconds, std::uint32_t nanoseconds) {
    // Carries whole seconds out: 1500000000 ns adds 1 second and leaves 500000000.
    if (nanoseconds > 999'999'999u) {
        seconds += nanoseconds / 1'000'000'000u;
        nanoseconds %= 1'000'000'000u;
    }
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Makes the division floor, so -1 second becomes day -1 at 86399, that is 1969-12-31T23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from a day count (proleptic Gregorian calendar).
    const std::int64_t z = days + 719468;
    // Years start on March 1, so the leap day ends each year, and each era holds 400 years of
    // 146097 days. Day 0 gives era 4, doe 135080, yoe 369, doy 306, mp 10, which is 1970-01-01.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

    std::string out;
    out.reserve(35);
    put_digits(out, year, 4);
    out.push_back('-');
    put_digits(out, month, 2);
    out.push_back('-');
    put_digits(out, day, 2);
    out.push_back('T');
    put_digits(out, rest / 3600, 2);
    out.push_back(':');
    put_digits(out, rest / 60 % 60, 2);
    out.push_back(':');
    put_digits(out, rest % 60, 2);
    if (nanoseconds != 0) {
        out.push_back('.');
        // Trailing zeros choose the width: 120000000 prints .120, and 1500 prints .000001500.
        if (nanoseconds % 1'000'000 == 0) {
            put_digits(out, nanoseconds / 1'000'000, 3);
        } else if (nanoseconds % 1'000 == 0) {
            put_digits(out, nanoseconds / 1'000, 6);
        } else {
            put_digits(out, nanoseconds, 9);
        }
    }
    out.append("+00:00");
    return out;
}

std::string now_rfc3339() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return format_rfc3339(static_cast<std::int64_t>(now.tv_sec),
                          static_cast<std::uint32_t>(now.tv_nsec));
}

}  // namespace corvanta
