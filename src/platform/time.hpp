#pragma once
// Wall-clock time as RFC 3339 text in UTC.

#include <cstdint>
#include <string>

namespace corvanta {

// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+00:00" for a time given as
// seconds since 1970-01-01 00:00:00 UTC plus nanoseconds (0..999999999).
// The fraction has 0, 3, 6 or 9 digits: the fewest that show every non-zero
// digit. The offset is always "+00:00", never "Z".
std::string format_rfc3339(std::int64_t seconds, std::uint32_t nanoseconds);

// The current UTC time (CLOCK_REALTIME) in the form of `format_rfc3339`.
std::string now_rfc3339();

}  // namespace corvanta
