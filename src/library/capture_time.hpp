#pragma once
// Turns a stored `capturedAt` text into seconds since 1970-01-01 00:00:00 UTC.

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvanta {

// A text of at least 19 bytes whose fifth byte is ":" is read by fixed
// positions as "%Y:%m:%d %H:%M:%S" (the separators between the fields and
// anything after the nineteenth byte are not examined), taken as UTC. Any
// other text is read as an RFC 3339 date and time with its offset (a blank
// may stand for the "T"), a fraction of the second dropped. None when the
// text fits neither form or names a date or time that does not exist.
std::optional<std::int64_t> capture_seconds(std::string_view text);

// Days from 1970-01-01 to the given proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

}  // namespace corvanta
