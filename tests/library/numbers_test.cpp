/*
 * Checks the library's text parsers against tables of inputs. normalize_number and
 * normalize_folder return a normal form or none. capture_seconds turns a capture time into seconds
 * since 1970-01-01, either from the colon form or from RFC 3339 with an offset. days_from_civil
 * counts days from 1970-01-01, also for years before year 1.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "library/capture_time.hpp"
#include "library/numbers.hpp"

namespace corvanta {
namespace {

using Opt = std::optional<std::string>;

// Accepted numbers run from 1 to 9999 once surrounding whitespace, including Unicode spaces, and
// leading zeros are dropped. "00001" is refused although its value is 1, so the length limit
// applies before zeros are stripped.
TEST(NormalizeNumber, NormalFormOrNone) {
  struct Case {
    std::string text;
    Opt normal;
  };
  const Case cases[] = {
      {"7", "7"},
      {"0042", "42"},
      {" 007 ", "7"},
      {"\t12\n", "12"},
      {"\xC2\xA0" "5\xE3\x80\x80", "5"},  // no-break space, ideographic space
      {"9999", "9999"},
      {"1000", "1000"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"0", std::nullopt},
      {"00", std::nullopt},
      {"0000", std::nullopt},
      {"12345", std::nullopt},
      {"00001", std::nullopt},
      {"+12", std::nullopt},
      {"-5", std::nullopt},
      {"1a", std::nullopt},
      {"1 2", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // ARABIC-INDIC DIGIT THREE
      {"\xEF\xBC\x93", std::nullopt},  // FULLWIDTH DIGIT THREE
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_number(c.text), c.normal) << "[" << c.text << "]";
}

// Only the exact-case names Unsorted and Rejected pass as they are. Any other text must be a
// number and comes back in its normal form, e.g. " 12 " gives "12".
TEST(NormalizeFolder, TheTwoNamesOrANumber) {
  struct Case {
    std::string text;
    Opt folder;
  };
  const Case cases[] = {
      {"Unsorted", "Unsorted"}, {"Rejected", "Rejected"}, {"unsorted", std::nullopt},
      {"REJECTED", std::nullopt}, {" Unsorted", std::nullopt}, {"Unsorted ", std::nullopt},
      {"007", "7"},             {" 12 ", "12"},           {"abc", std::nullopt},
      {"", std::nullopt},       {".", std::nullopt},      {"..", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_folder(c.text), c.folder) << "[" << c.text << "]";
}

TEST(CaptureSeconds, BothFormsAndImpossibleTimes) {
  using S = std::optional<std::int64_t>;
  struct Case {
    std::string text;
    S seconds;
  };
  // "1970:01:02 00:00:01" is one day of 86400 seconds plus 1, giving 86401. Fields may carry a "+"
  // sign but not a space or a "-". An RFC 3339 offset is subtracted and a fraction is dropped:
  // 23:59:59.5 on 1969-12-31 is -1 second, and -00:30 adds 1800, giving 1799.
  const Case cases[] = {
      {"1970:01:01 00:00:00", 0},
      {"1969:12:31 23:59:59", -1},
      {"1970:01:02 00:00:01", 86401},
      {"2024:05:06 10:11:12", 1714990272},
      {"2024:05:06T10:11:12", 1714990272},   // separators are not examined
      {"2024:05:06 10:11:12.345 and more", 1714990272},
      {"2024:02:29 00:00:00", 1709164800},   // leap year
      {"2023:02:29 00:00:00", std::nullopt},
      {"1900:02:29 00:00:00", std::nullopt},
      {"2000:02:29 00:00:00", 951782400},
      {"2024:02:30 10:00:00", std::nullopt},
      {"2024:01:01 24:00:00", std::nullopt},
      {"2024:01:01 23:60:00", std::nullopt},
      {"2024:01:01 23:00:60", std::nullopt},
      {"2024:00:10 10:00:00", std::nullopt},
      {"2024:13:10 10:00:00", std::nullopt},
      {"0000:00:00 00:00:00", std::nullopt},
      {"+970:01:01 00:00:00", -31556908800},
      {"-001:12:31 00:00:00", (-719529LL) * 86400},
      {"2024:+1:+2 +3:+4:+5", 1704164645},
      {"2024: 1:02 03:04:05", std::nullopt},
      {"2024:-1:02 03:04:05", std::nullopt},
      {"2024:01:02 03:04:0", std::nullopt},  // 18 bytes: not the fixed form, not RFC 3339
      {"1970-01-01T01:00:00+01:00", 0},
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01 00:00:10.999+00:00", 10},
      {"1969-12-31T23:59:59.5-00:30", 1799},
      {"2024-05-06t10:11:12z", 1714990272},
      {"2024-02-30T10:00:00Z", std::nullopt},
      {"2024-05-06T10:11:12", std::nullopt},  // no offset
      {"2024-05-06", std::nullopt},
      {"", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(capture_seconds(c.text), c.seconds) << "[" << c.text << "]";
}

// Year 0 counts as a leap year: 1-01-01 is day -719162, and -1-12-31 is 367 days earlier, the 366
// days of year 0 plus one.
TEST(CaptureSeconds, DaysFromCivilAcrossEras) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(1, 1, 1), -719162);
  EXPECT_EQ(days_from_civil(-1, 12, 31), -719529);
}

}  // namespace
}  // namespace corvanta
