/*
 * Checks the fixed English wording of os_error_text, the form and uniqueness of new_uuid_v4, and
 * the RFC 3339 text from format_rfc3339 and now_rfc3339. The error text is expected to be the
 * system message followed by " (os error N)" in any locale. Timestamps are UTC with a "+00:00"
 * offset, and the fraction is trimmed to 0, 3, 6 or 9 digits.
 */
#include "platform/os.hpp"
#include "platform/time.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <regex>
#include <set>
#include <string>

namespace corvanta {
namespace {

TEST(OsErrorText, IsTheEnglishMessageWithTheErrorNumber) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(os_error_text(ENOSPC), "No space left on device (os error 28)");
    // An unknown number still yields a message, with the number both in the text and in the
    // suffix.
    EXPECT_EQ(os_error_text(99999), "Unknown error 99999 (os error 99999)");
}

TEST(OsErrorText, StaysEnglishUnderAnotherLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // The locale name is copied because a later setlocale may overwrite the string the returned
    // pointer refers to.
    const std::string saved = previous != nullptr ? previous : "C";
    // Whichever locale is installed: the text never follows it.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"}) {
        // Locales that are not installed return null and are skipped.
        if (std::setlocale(LC_ALL, name) != nullptr) {
            EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)") << name;
        }
    }
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(Uuid, IsVersionFourLowerCaseAndUnique) {
    // The third group must start with 4 (version) and the fourth with 8, 9, a or b (variant).
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = new_uuid_v4();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        // insert reports false in second for a repeated value, which would show a duplicate UUID.
        EXPECT_TRUE(seen.insert(id).second) << id;
    }
}

TEST(Rfc3339, FractionHasTheFewestOfZeroThreeSixOrNineDigits) {
    struct Case {
        std::int64_t seconds;
        std::uint32_t nanos;
        const char* text;
    };
    // The fraction takes the fewest of 0, 3, 6 or 9 digits that hold the nanoseconds exactly. For
    // example, 500'000'000 gives ".500", 1'000 gives ".000001", and 1 needs all nine digits.
    // Negative seconds fall before the epoch.
    const Case cases[] = {
        {0, 0, "1970-01-01T00:00:00+00:00"},
        {1781430000, 0, "2026-06-14T09:40:00+00:00"},
        {1781430000, 500'000'000, "2026-06-14T09:40:00.500+00:00"},
        {1781430000, 1'000'000, "2026-06-14T09:40:00.001+00:00"},
        {1781430000, 1'000, "2026-06-14T09:40:00.000001+00:00"},
        {1781430000, 123'456'000, "2026-06-14T09:40:00.123456+00:00"},
        {1781430000, 1, "2026-06-14T09:40:00.000000001+00:00"},
        {1781430000, 999'999'999, "2026-06-14T09:40:00.999999999+00:00"},
        {951782400, 0, "2000-02-29T00:00:00+00:00"},    // leap day
        {4107542399, 0, "2100-02-28T23:59:59+00:00"},   // 2100 is no leap year
        {4107542400, 0, "2100-03-01T00:00:00+00:00"},
        {-1, 0, "1969-12-31T23:59:59+00:00"},
        {253402300799, 0, "9999-12-31T23:59:59+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_rfc3339(c.seconds, c.nanos), c.text);
    }
}

TEST(Rfc3339, NowIsUtcWithNumericOffset) {
    const std::regex form(
        "^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.(\\d{3}|\\d{6}|\\d{9}))?\\+00:00$");
    for (int i = 0; i < 20; ++i) {
        const std::string now = now_rfc3339();
        EXPECT_TRUE(std::regex_match(now, form)) << now;
        ASSERT_GE(now.size(), 4u);
        // Four-digit years compare as text in numeric order, so this shows a real clock and not
        // the epoch.
        EXPECT_GE(now.substr(0, 4), "2024");
    }
}

}  // namespace
}  // namespace corvanta
