/*
 * Parses capture-time texts into seconds since 1970-01-01 UTC. capture_seconds picks the
 * fixed-position colon form or RFC 3339 by the byte at index 4. Both forms end in to_seconds,
 * which checks the calendar and hands the date to days_from_civil.
 */
#include "library/capture_time.hpp"

namespace corvanta {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_leap(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Only reached after month is checked to lie in 1 to 12, so the index stays inside the table.
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// A field read as an ordinary decimal integer: optional sign (only where
// allowed) then digits only, filling the whole field.
std::optional<std::int64_t> read_field(std::string_view field, bool allow_minus) {
  if (field.empty()) return std::nullopt;
  bool negative = false;
  // A leading '+' is allowed in every field, but '-' only where allow_minus is set, as for the
  // year; "+7" reads as 7 and " 7" as none.
  if (field[0] == '+' || (allow_minus && field[0] == '-')) {
    negative = field[0] == '-';
    field.remove_prefix(1);
  }
  if (field.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : field) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::optional<std::int64_t> to_seconds(std::int64_t year, std::int64_t month, std::int64_t day,
                                       std::int64_t hour, std::int64_t minute,
                                       std::int64_t second) {
  // Refuses dates that do not exist, such as 2023-02-29; 1970-01-02 00:00:01 gives 86400 + 1 =
  // 86401.
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  if (day > days_in_month(year, static_cast<unsigned>(month))) return std::nullopt;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         hour * 3600 + minute * 60 + second;
}

std::optional<std::int64_t> fixed_digits(std::string_view text, std::size_t at, std::size_t count) {
  // Running past the end gives none, so the six field reads in rfc3339_seconds guarantee at least
  // 19 bytes before t[4] to t[16] are looked at.
  if (at + count > text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// RFC 3339: YYYY-MM-DD('T'|'t'|' ')hh:mm:ss[.fraction](Z|z|(+|-)hh:mm).
std::optional<std::int64_t> rfc3339_seconds(std::string_view t) {
  auto year = fixed_digits(t, 0, 4);
  auto month = fixed_digits(t, 5, 2);
  auto day = fixed_digits(t, 8, 2);
  auto hour = fixed_digits(t, 11, 2);
  auto minute = fixed_digits(t, 14, 2);
  auto second = fixed_digits(t, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (t[4] != '-' || t[7] != '-' || t[13] != ':' || t[16] != ':') return std::nullopt;
  if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return std::nullopt;
  std::size_t at = 19;
  // Fraction digits are skipped and dropped; a dot with no digit after it is refused.
  if (at < t.size() && t[at] == '.') {
    ++at;
    std::size_t start = at;
    while (at < t.size() && is_digit(t[at])) ++at;
    if (at == start) return std::nullopt;
  }
  if (at >= t.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (t[at] == 'Z' || t[at] == 'z') {
    ++at;
  } else if (t[at] == '+' || t[at] == '-') {
    auto off_hour = fixed_digits(t, at + 1, 2);
    auto off_minute = fixed_digits(t, at + 4, 2);
    // The read at at + 4 succeeds only when at + 6 bytes exist, so t[at + 3] is in range once both
    // reads passed.
    if (!off_hour || !off_minute || t[at + 3] != ':' || *off_hour > 23 || *off_minute > 59) {
      return std::nullopt;
    }
    // Subtracted at the end: "2024-05-01T10:00:00+02:00" has offset 7200 and becomes 08:00:00 UTC.
    offset = (*off_hour * 3600 + *off_minute * 60) * (t[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != t.size()) return std::nullopt;
  // A leap second (60) is accepted and counted as the last second of its minute.
  std::int64_t sec = *second == 60 ? 59 : *second;
  auto local = to_seconds(*year, *month, *day, *hour, *minute, sec);
  if (!local) return std::nullopt;
  return *local - offset;
}

}  // namespace

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Counts years from March so that the leap day ends the year; an era is 400 years or 146097
  // days. Traced for 1970-01-01: year 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 +
  // 135080 - 719468 = 0.
  year -= month <= 2;
  // Floors negative years into the right era: year -1 gives -400 / 400 = -1, not 0.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<std::int64_t> capture_seconds(std::string_view text) {
  // The colon at index 4 tells the forms apart, since an RFC 3339 date has '-' there; "2024:05:01
  // 10:00:00" is read by fixed positions.
  if (text.size() >= 19 && text[4] == ':') {
    auto year = read_field(text.substr(0, 4), true);
    auto month = read_field(text.substr(5, 2), false);
    auto day = read_field(text.substr(8, 2), false);
    auto hour = read_field(text.substr(11, 2), false);
    auto minute = read_field(text.substr(14, 2), false);
    auto second = read_field(text.substr(17, 2), false);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    return to_seconds(*year, *month, *day, *hour, *minute, *second);
  }
  return rfc3339_seconds(text);
}

}  // namespace corvanta
