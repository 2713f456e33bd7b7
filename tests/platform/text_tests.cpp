#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvanta {
namespace {

struct LossyCase {
    std::string input;
    std::string expected;  // after lossy decoding; equal to input when valid
    bool valid;
};

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, ValidationAndLossyDecodingFollowTheMaximalSubpartRule) {
    const std::vector<LossyCase> cases = {
        {"", "", true},
        {"plain ascii text that is longer than eight bytes", "plain ascii text that is longer than eight bytes", true},
        {"caf\xC3\xA9", "caf\xC3\xA9", true},
        {"\xE2\x82\xAC", "\xE2\x82\xAC", true},                  // U+20AC
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},          // U+1F600
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", true},          // U+10FFFF
        {"\xED\x9F\xBF", "\xED\x9F\xBF", true},                  // U+D7FF
        {"\x80", R, false},                                      // lone continuation
        {"a\xFF" "b", "a" + R + "b", false},
        {"\xC0\x80", R + R, false},                              // overlong NUL: C0 never leads
        {"\xE0\x80\x80", R + R + R, false},                      // overlong three-byte form
        {"\xED\xA0\x80", R + R + R, false},                      // surrogate U+D800
        {"\xF4\x90\x80\x80", R + R + R + R, false},              // above U+10FFFF
        {"\xF0\x9F\x98" "A", R + "A", false},                    // truncated: one replacement
        {"\xE2\x82", R, false},                                  // truncated at end
        {"\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC", false},
        {"\xF5\x80", R + R, false},
        {"12345678\xC3", "12345678" + R, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.input), c.valid) << testing::PrintToString(c.input);
        EXPECT_EQ(utf8_lossy(c.input), c.expected) << testing::PrintToString(c.input);
        EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.input)));
    }
}

TEST(Utf8, TrimRemovesExactlyTheUnicodeWhiteSpaceAtBothEnds) {
    // Every one of the 25 White_Space code points, as UTF-8.
    const std::vector<std::string> spaces = {
        "\t", "\n", "\x0B", "\x0C", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
        "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
        "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
        "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
        "\xE3\x80\x80"};
    ASSERT_EQ(spaces.size(), 25u);
    for (const auto& s : spaces) {
        EXPECT_EQ(trim_unicode(s + "12" + s), "12") << testing::PrintToString(s);
        EXPECT_EQ(trim_unicode(s + s), "") << testing::PrintToString(s);
    }
    // Not white space: zero width space, BOM, NUL, invalid bytes; inner space kept.
    EXPECT_EQ(trim_unicode("\xE2\x80\x8B" "7\xE2\x80\x8B"), "\xE2\x80\x8B" "7\xE2\x80\x8B");
    EXPECT_EQ(trim_unicode("\xEF\xBB\xBF" "7"), "\xEF\xBB\xBF" "7");
    EXPECT_EQ(trim_unicode(std::string("\0 7 \0", 5)), std::string("\0 7 \0", 5));
    EXPECT_EQ(trim_unicode(" \xFF 7 \x80 "), "\xFF 7 \x80");
    EXPECT_EQ(trim_unicode("  a b  "), "a b");
    EXPECT_EQ(trim_unicode(""), "");
    // A continuation byte before trailing white space stays.
    EXPECT_EQ(trim_unicode("\xA0\xC2\xA0"), "\xA0");
}

// Names that file systems ignoring letter case take for one: every letter
// upper-cased, ASCII and beyond; what is no letter, or no UTF-8, as it is.
TEST(Utf8, FoldingLetterCaseUpperCasesEveryLetterAndKeepsTheRest) {
    struct Case {
        std::string input, folded;
    };
    const std::vector<Case> cases = {
        {"Gala 2", "GALA 2"},
        {"gAlA", "GALA"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},                      // été -> ÉTÉ
        {"\xC3\x89T\xC3\x89", "\xC3\x89T\xC3\x89"},                      // ÉTÉ stays
        {"\xCE\xB1\xCE\xB2", "\xCE\x91\xCE\x92"},                        // αβ -> ΑΒ
        {"\xD0\xB3\xD0\xB0\xD0\xBB\xD0\xB0", "\xD0\x93\xD0\x90\xD0\x9B\xD0\x90"},  // гала -> ГАЛА
        {"12 - [x]_y.z", "12 - [X]_Y.Z"},
        {"a\xFF" "b\x80", "A\xFF" "B\x80"},                                  // stray bytes stay
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fold_letter_case(c.input), c.folded) << testing::PrintToString(c.input);
    }
}

}  // namespace
}  // namespace corvanta
