// Every syntax and structure message of the reader with its exact line and
// column, read through the document model and through the file-parse frame.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "records/json.hpp"

namespace corvanta {
namespace {

struct SyntaxCase {
    std::string text;
    std::string error;  // full text; empty: the text reads
};

// Turns the reader's result into one string: empty on success, otherwise the error text. A passing
// text and a case whose expected error is empty therefore compare equal.
std::string value_error(const std::string& text) {
    auto value = parse_json_value(text);
    return value ? std::string() : value.error();
}

TEST(JsonSyntax, MessagesCarryTheLineAndColumnOfTheRefusedByte) {
    // Worked positions from the table. In "{\"a\" 1}" the '1' is byte 6, since the space is
    // skipped before the colon is demanded. "[1,]" is refused at the ']' (column 4), not at the
    // comma. "nulx" is refused at the x (column 4) but "trUe" at the U (column 3), so words are
    // checked byte by byte. Out-of-range numbers are reported at their last digit: "1e400" gives
    // column 5, and a 1 followed by 400 zeros gives column 401.
    const std::vector<SyntaxCase> cases = {
        // Empty and white space only: the position is the end of the text.
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {" \n \n  ", "EOF while parsing a value at line 3 column 2"},
        {"\n\n", "EOF while parsing a value at line 3 column 0"},
        // Text ending inside a container or string.
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"ab\\", "EOF while parsing a string at line 1 column 4"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        // Separators.
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[,1]", "expected value at line 1 column 2"},
        // Words.
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"trUe", "expected ident at line 1 column 3"},
        {"fals", "EOF while parsing a value at line 1 column 4"},
        {"x", "expected value at line 1 column 1"},
        {"]", "expected value at line 1 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        // Numbers.
        {"01", "invalid number at line 1 column 2"},
        {"-01", "invalid number at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"+1", "expected value at line 1 column 1"},
        {".5", "expected value at line 1 column 1"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[-1e400]", "number out of range at line 1 column 7"},
        {"1" + std::string(400, '0'), "number out of range at line 1 column 401"},
        // Strings: escapes, surrogates, control characters, UTF-8.
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
        {"\"\\u12\"", "invalid escape at line 1 column 6"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {std::string("\"a\0\"", 4), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
        {"\"a\xE2\x82x\"", "invalid unicode code point at line 1 column 5"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xC0\x80\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xE2\x82", "EOF while parsing a string at line 1 column 3"},
        // Trailing content after the top value.
        {"[] x", "trailing characters at line 1 column 4"},
        {"{}\nx", "trailing characters at line 2 column 1"},
        {"[]]", "trailing characters at line 1 column 3"},
        {std::string("[]\0", 3), "trailing characters at line 1 column 3"},
        {"1 2", "trailing characters at line 1 column 3"},
        // Lines and columns count bytes after the last line feed.
        {"[\n  1,\n  x\n]", "expected value at line 3 column 3"},
        {"[\r\n\"\xC3\xA9\", y]", "expected value at line 2 column 7"},
        // Accepted texts.
        {" \t\r\n[ ] \n\n", ""},
        {"{}\n\n", ""},
        {"\"\\ud83d\\ude00 \\u00e9 \\/\"", ""},
    };
    // PrintToString shows the input with its control and high bytes escaped, so a failing case can
    // be told apart in the output.
    for (const auto& c : cases) {
        EXPECT_EQ(value_error(c.text), c.error) << testing::PrintToString(c.text);
    }
}

// 127 opening brackets still read. The 128th opening bracket is refused at its own column, so the
// limit trips on entering level 128, before any closing bracket is seen.
TEST(JsonSyntax, NestingBudgetIs128Levels) {
    const std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_EQ(value_error(ok), "");
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    EXPECT_EQ(value_error(deep), "recursion limit exceeded at line 1 column 128");
    // Mixed objects and arrays count alike; a very deep text fails without
    // exhausting the stack.
    std::string mixed;
    // Each six-byte chunk opens two levels. After 64 chunks the 128th opening is the final '[' at
    // byte 64 × 6 = 384, which matches the message for pure brackets.
    for (int i = 0; i < 64; ++i) mixed += "{\"a\":[";
    EXPECT_EQ(value_error(mixed), "recursion limit exceeded at line 1 column 384");
    // A million brackets still report column 128. The reader stops at the limit instead of
    // consuming or recursing through the rest.
    EXPECT_EQ(value_error(std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonSyntax, DecodedStringsKeepEveryCharacter) {
    auto value = parse_json_value("\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0000\\u00e9\\ud83d\\ude00\xC3\xA9\"");
    ASSERT_TRUE(value) << value.error();
    // The expected bytes are 9 from the short escapes and the NUL, 2, 4, then 2, for 17 in all.
    // The explicit length is needed because the embedded NUL would otherwise cut the literal
    // short.
    EXPECT_EQ(value->as_string(), std::string("\"\\/\b\f\n\r\t\0\xC3\xA9\xF0\x9F\x98\x80\xC3\xA9", 17));
}

// Lone surrogate escapes are found in strings only, a pair and an escaped
// backslash are not one, and replacing them makes the text read.
TEST(JsonSyntax, LoneSurrogateEscapesAreFoundAndReplacedInPlace) {
    // offset is the byte index of the backslash that starts the lone escape, or nullopt when none
    // is found. leading tells the first half of a pair from the second.
    struct Case {
        std::string text;
        std::optional<std::size_t> offset;
        bool leading = false;
        std::string replaced;  // empty: the text itself
    };
    const Case cases[] = {
        {R"("a\ud800b")", 2, true, R"("a\ufffdb")"},
        {R"("\udc00")", 1, false, R"("\ufffd")"},
        {R"(["ok","\uDBFF\u0041"])", 7, true, R"(["ok","\ufffd\u0041"])"},
        {R"({"k":"\ud83d\ude00\ude00"})", 18, false, R"({"k":"\ud83d\ude00\ufffd"})"},
        {R"("\ud800\ud800\udc00")", 1, true, R"("\ufffd\ud800\udc00")"},
        {R"("\ud83d\ude00")", std::nullopt, false, ""},
        {R"("\\ud800")", std::nullopt, false, ""},
        {R"(\ud800 "x")", std::nullopt, false, ""},
        {R"("\ud80")", std::nullopt, false, ""},
        {R"("\ud800)", 1, true, R"("\ufffd)"},
    };
    for (const Case& c : cases) {
        auto lone = find_lone_surrogate(c.text);
        // Asserting presence first ends the case before *c.offset is read when the two disagree.
        ASSERT_EQ(lone.has_value(), c.offset.has_value()) << c.text;
        if (lone) {
            EXPECT_EQ(lone->offset, *c.offset) << c.text;
            EXPECT_EQ(lone->leading, c.leading) << c.text;
        }
        EXPECT_EQ(replace_lone_surrogates(c.text), c.replaced.empty() ? c.text : c.replaced) << c.text;
    }
    EXPECT_EQ(parse_json_value(replace_lone_surrogates(R"(["\ud800x\udc00"])"))->as_array()[0].as_string(),
              "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

}  // namespace
}  // namespace corvanta
