// Number forms: the f32 and f64 write tables, reading through the double,
// underflow and overflow, and the document model's number kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "records/json.hpp"

namespace corvanta {
namespace {

// Each case pairs a float with the exact text format_f32 must give. The table pins where plain
// form gives way to exponent form: 1e12f is still plain with a ".0" tail while 1e13f becomes
// "1e+13", and 0.000001f is plain while 1e-7f becomes "1e-7". Infinities and NaN are written as
// null. 123456789.0f is written "123456790.0" because the nearest float is 123456792, whose
// shortest round-tripping digits are 12345679.
TEST(JsonNumbers, F32WriteTable) {
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {
        {80.0f, "80.0"},
        {0.55f, "0.55"},
        {0.000001f, "0.000001"},
        {0.0000015f, "0.0000015"},
        {1e-7f, "1e-7"},
        {1.5e-7f, "1.5e-7"},
        {1e13f, "1e+13"},
        {1e12f, "1000000000000.0"},
        {-0.0f, "-0.0"},
        {0.0f, "0.0"},
        {3.4028235e38f, "3.4028235e+38"},
        {-3.4028235e38f, "-3.4028235e+38"},
        {12.5f, "12.5"},
        {245.0f, "245.0"},
        {0.97f, "0.97"},
        {1.0f, "1.0"},
        {-1.5f, "-1.5"},
        {123456789.0f, "123456790.0"},
        {1.4e-45f, "1e-45"},
        {1.17549435e-38f, "1.1754944e-38"},
        {0.1f, "0.1"},
        {1.0f / 3.0f, "0.33333334"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
    };
    for (const auto& c : cases) {
        // Streaming the expected text names the failing case in the report.
        EXPECT_EQ(format_f32(c.value), c.text) << c.text;
    }
}

TEST(JsonNumbers, F64WriteTable) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {static_cast<double>(0.55f), "0.550000011920929"},
        {static_cast<double>(0.97f), "0.9700000286102295"},
        {80.0, "80.0"},
        {245.0, "245.0"},
        {1.0, "1.0"},
        {1.5, "1.5"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1.5e-6, "1.5e-6"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.8446744073709552e19, "1.8446744073709552e+19"},
        {-0.0, "-0.0"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_f64(c.value), c.text) << c.text;
    }
}

// What an f32 must be written as, from the shortest digits that
// std::to_chars gives: plain decimal for decimal exponents -6..12 (with at
// least one digit after the point), else d[.ddd]e+N / d[.ddd]e-N.
std::string f32_text_from_to_chars(float value) {
    // 64 bytes is far more than any float's scientific text needs, so to_chars cannot run out of
    // room and its ptr marks the end of the written text.
    char buffer[64];
    // Without a precision, to_chars in scientific form gives the shortest digits that read back as
    // the same float, as d.ddde±XX; for example 1.5e-7f gives "1.5e-07" and 80.0f gives "8e+01".
    const std::string scientific(buffer, std::to_chars(buffer, buffer + sizeof buffer, value,
                                                       std::chars_format::scientific).ptr);
    const std::size_t e = scientific.find('e');
    const bool negative = scientific[0] == '-';
    std::string digits;
    // Copies the significant digits without the sign or the decimal point, so "1.5e-07" yields
    // "15".
    for (std::size_t i = negative ? 1 : 0; i < e; ++i) {
        if (scientific[i] != '.') digits += scientific[i];
    }
    // stoi accepts the sign and zero padding of the exponent: "-07" becomes -7 and "+01" becomes
    // 1.
    const int exponent = std::stoi(scientific.substr(e + 1));
    std::string text = negative ? "-" : "";
    // Zeros of either sign come out of to_chars with the single digit 0 and are written as "0.0"
    // or "-0.0".
    if (digits == "0") return text + "0.0";
    // Exponent form puts the point after the first digit and drops it when there is only one
    // digit: digits "15" with exponent -7 give "1.5e-7", digits "1" with exponent 13 give "1e+13".
    if (exponent < -6 || exponent > 12) {
        text += digits.substr(0, 1);
        if (digits.size() > 1) text += "." + digits.substr(1);
        return text + (exponent < 0 ? "e-" : "e+") + std::to_string(std::abs(exponent));
    }
    // Small values in range get zeros after the point: digits "15" with exponent -6 give "0." plus
    // five zeros plus "15", that is "0.0000015".
    if (exponent < 0) return text + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    // whole is the number of digits before the point; 80.0f has digits "8" and exponent 1, so
    // whole is 2 and the text is "8" padded with one zero and ".0", giving "80.0".
    const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) return text + digits + std::string(whole - digits.size(), '0') + ".0";
    // With more digits than whole places the digits split at the point: 12.5f has digits "125" and
    // exponent 1, giving "12" + "." + "5".
    return text + digits.substr(0, whole) + "." + digits.substr(whole);
}

// Writes `value`, appending its bit pattern to `wrong` when the text is not
// the one from to_chars.
void check_f32_text(std::uint32_t bits, std::string& written, std::vector<std::uint32_t>& wrong) {
    float value;
    // memcpy turns the bit pattern into a float without breaking aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    // Infinities and NaNs are written as null, which the reference text never gives, so they are
    // left to the write tables.
    if (!std::isfinite(value)) return;
    // append_f32 appends, so the buffer shared across calls is emptied first; reusing it avoids an
    // allocation per value.
    written.clear();
    append_f32(written, value);
    if (written != f32_text_from_to_chars(value)) wrong.push_back(bits);
}

// Every exponent with its edge mantissas and 3000 more spread over the
// rest, and the smallest subnormals one by one, both signs: the same text
// as from to_chars.
TEST(JsonNumbers, F32TextIsTheShortestDigitsOfToChars) {
    std::string written;
    std::vector<std::uint32_t> wrong;
    // A fixed seed makes the random mantissas, and so any reported bit pattern, the same on every
    // run.
    std::mt19937 random(777);
    for (std::uint32_t sign = 0; sign < 2; ++sign) {
        // Exponent fields 0 to 254 only, since 255 holds infinities and NaNs; field 0 is the
        // subnormal range.
        for (std::uint32_t exponent = 0; exponent < 255; ++exponent) {
            const std::uint32_t base = (sign << 31) | (exponent << 23);
            // The all-zero mantissa, the smallest steps above it, the middle bit and the two
            // largest mantissas mark the ends and middle of each exponent's range.
            for (std::uint32_t m : {0u, 1u, 2u, 3u, 0x400000u, 0x7FFFFEu, 0x7FFFFFu}) check_f32_text(base | m, written, wrong);
            for (int i = 0; i < 3000; ++i) check_f32_text(base | (random() & 0x7FFFFFu), written, wrong);
        }
        // Mantissas 1 to 1023 under a zero exponent field are the smallest subnormals; every one
        // of them is checked instead of sampled.
        for (std::uint32_t m = 1; m < 1024; ++m) check_f32_text((sign << 31) | m, written, wrong);
    }
    // gtest evaluates the streamed message only when the expectation fails, so wrong[0] is read
    // only when wrong holds at least one pattern.
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " floats, the first with bits " << std::hex << wrong[0];
}

// The same over all 2^32 patterns: about ten minutes of one core's time, so
// run on demand only, with --gtest_also_run_disabled_tests and
// --gtest_filter='*EveryF32*'.
TEST(JsonNumbers, DISABLED_EveryF32IsWrittenAsItsShortestDigits) {
    // hardware_concurrency may report 0 when the count is unknown, so at least one worker runs.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    // Each worker writes only its own vector, so no lock is needed; they are read only after every
    // join.
    std::vector<std::vector<std::uint32_t>> wrong(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([t, threads, &wrong] {
            std::string written;
            // A 64-bit counter lets the loop pass 0xFFFFFFFF and stop; a 32-bit one would wrap and
            // never end. Worker t takes t, t + threads, t + 2·threads and so on, so between them
            // the workers cover each pattern once.
            for (std::uint64_t bits = t; bits <= 0xFFFFFFFFu; bits += threads) {
                check_f32_text(static_cast<std::uint32_t>(bits), written, wrong[t]);
            }
        });
    }
    for (auto& worker : workers) worker.join();
    std::size_t count = 0;
    for (const auto& w : wrong) count += w.size();
    EXPECT_EQ(count, 0u);
}

// The fallback -12345.0f lets the caller's comparison fail too instead of dereferencing an empty
// result.
float read_f32(const std::string& text) {
    auto value = parse_json<float>(text);
    EXPECT_TRUE(value) << text << ": " << value.error();
    return value ? *value : -12345.0f;
}

TEST(JsonNumbers, F32ReadsRoundThroughTheDoubleAndIntegersStraight) {
    // The nearest double is 1 + 2^-24 exactly, a tie that rounds to 1.0.
    EXPECT_EQ(read_f32("1.000000059604644775390625000001"), 1.0f);
    // An integer goes straight to float: 2^54 + 2^30 + 1 rounds up, while the
    // double of it (2^54 + 2^30) would tie down to 2^54.
    EXPECT_EQ(read_f32("18014399583223809"), 18014400730202112.0f);
    // 16777217 is 2^24 + 1, halfway between two floats 2 apart; the tie goes to the even mantissa,
    // 16777216.
    EXPECT_EQ(read_f32("16777217"), 16777216.0f);
    // -16777219 lies halfway between -16777218 and -16777220; the tie goes to -16777220, whose
    // mantissa is even.
    EXPECT_EQ(read_f32("-16777219"), -16777220.0f);
    EXPECT_EQ(read_f32("1"), 1.0f);
    EXPECT_EQ(read_f32("0.1"), 0.1f);
    EXPECT_EQ(read_f32("1E2"), 100.0f);
    EXPECT_EQ(read_f32("3.4028235e38"), 3.4028235e38f);
    // Underflow is not an error: too small a magnitude reads as zero and keeps its sign, as the
    // next two checks show.
    EXPECT_EQ(read_f32("1e-400"), 0.0f);
    EXPECT_TRUE(std::signbit(read_f32("-1e-400")));
    EXPECT_TRUE(std::signbit(read_f32("-0")));
    EXPECT_EQ(read_f32("0.000000000000000000000000000000000000000000000000001"), 0.0f);
    // 1e39 is beyond the largest float but within double range, so it reads as infinity rather
    // than failing; only a value beyond double, like 1e400 below, is an error.
    EXPECT_TRUE(std::isinf(read_f32("1e39")));
    EXPECT_EQ(read_f32("123456789012345678901234567890"), 1.2345679e29f);
    auto big = parse_json<float>("1e400");
    ASSERT_FALSE(big);
    // The column is that of the last character of the number.
    EXPECT_EQ(big.error(), "number out of range at line 1 column 5");
    auto wrong = parse_json<float>("\"1\"");
    ASSERT_FALSE(wrong);
    // A quoted number is a string and is refused; the column is that of the closing quote.
    EXPECT_EQ(wrong.error(), "invalid type: string \"1\", expected f32 at line 1 column 3");
}

// Every decimal reads as the correctly rounded double, the same bits as a
// full conversion gives: short decimals, the edges of the exact short path
// (53-bit digits, powers of ten up to 22, 18 and 19 digits) and long ones.
TEST(JsonNumbers, DecimalsReadAsTheCorrectlyRoundedDouble) {
    // Among the hand-picked texts, 9007199254740993 is one past 2^53, 1e22 and 1e23 sit on either
    // side of the largest power of ten a double holds exactly, and one integer has over 300
    // digits.
    std::vector<std::string> texts = {
        "0.1", "-0.0", "0.000", "1.5e-7", "9007199254740992.0", "9007199254740993.0", "9007199254740993e-5",
        "1e22", "1e23", "1.0e22", "4.5e22", "123456789012345678.5", "1234567890123456789.5", "0.1e-22",
        "1e-22", "1e-23", "8.98846567431158e307", "2.2250738585072014e-308", "4.9e-324",
        "0.0000000000000000000000000000001", "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497791.0",
        "0.30000000000000004", "2.9999999999999996", "7.038531e-26", "-3.4028235e38",
    };
    // Random decimals: an optional minus, a whole part of 0 or of 1 to 3 digits, 1 to 22 fraction
    // digits, and in about a third of cases an exponent from -30 to 30.
    std::mt19937_64 random(4242);
    for (int i = 0; i < 200000; ++i) {
        std::string text;
        if (random() % 2) text += '-';
        const int whole = static_cast<int>(random() % 4);
        // The whole digits are a prefix of a number from 1 to 1000000, so they never begin with 0,
        // which would make the text invalid JSON.
        text += whole == 0 ? "0" : std::to_string(random() % 1000000 + 1).substr(0, static_cast<std::size_t>(whole));
        text += '.';
        const int fraction = 1 + static_cast<int>(random() % 22);
        for (int d = 0; d < fraction; ++d) text += static_cast<char>('0' + random() % 10);
        if (random() % 3 == 0) text += "e" + std::to_string(static_cast<int>(random() % 61) - 30);
        texts.push_back(std::move(text));
    }
    for (const std::string& text : texts) {
        double expected = 0;
        // from_chars in general form gives the reference, correctly rounded double.
        std::from_chars(text.data(), text.data() + text.size(), expected, std::chars_format::general);
        // Alone, and with more bytes behind it, as inside a file (digits are
        // taken eight bytes at a time where eight are left).
        for (const std::string& file : {text, text + "\n        "}) {
            auto read = parse_json_value(file);
            ASSERT_TRUE(read) << text << ": " << read.error();
            const double got = read->as_f64();
            // Bits are compared rather than values so that -0.0 against 0.0 counts as a
            // difference.
            ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << text;
        }
    }
}

// A list of f32 has a reading of its own; every list reads to the same
// bits and fails with the same message and position as element by element.
TEST(JsonNumbers, F32ListsReadLikeTheirElements) {
    struct Case {
        const char* text;
        const char* error;
        std::vector<std::uint32_t> bits;
    };
    // An empty error marks a case that must parse, and bits then holds the expected float patterns
    // in order. Errors carry the same message and position as for single values; "[1.5,]" fails at
    // the closing bracket, column 6, as a trailing comma.
    const Case cases[] = {
        {"[]", "", {}},
        {"[ ]", "", {}},
        {"[1.5]", "", {0x3fc00000}},
        {"[1.5,]", "trailing comma at line 1 column 6", {}},
        {"[,1.5]", "expected value at line 1 column 2", {}},
        {"[1.5 2.5]", "expected `,` or `]` at line 1 column 6", {}},
        {"[1.5,,2]", "expected value at line 1 column 6", {}},
        {"[1.5", "EOF while parsing a list at line 1 column 4", {}},
        {"[1.5,", "EOF while parsing a value at line 1 column 5", {}},
        {"[", "EOF while parsing a list at line 1 column 1", {}},
        {"[-]", "invalid number at line 1 column 3", {}},
        {"[1.]", "invalid number at line 1 column 4", {}},
        {"[01.5]", "invalid number at line 1 column 3", {}},
        {"[1.5e]", "invalid number at line 1 column 6", {}},
        {"[1e400]", "number out of range at line 1 column 6", {}},
        {"[1e-400]", "", {0x00000000}},
        {"[-0.0]", "", {0x80000000}},
        {"[1,2]", "", {0x3f800000, 0x40000000}},
        {"[16777217,-16777219]", "", {0x4b800000, 0xcb800002}},
        {"[\"a\"]", "invalid type: string \"a\", expected f32 at line 1 column 4", {}},
        {"[null]", "invalid type: null, expected f32 at line 1 column 5", {}},
        {"[1.5]]", "trailing characters at line 1 column 6", {}},
        {"[\n  0.25,\n  -0.125\n]", "", {0x3e800000, 0xbe000000}},
        {"[1.5\t,\r\n2.5]", "", {0x3fc00000, 0x40200000}},
        {"{}", "invalid type: map, expected a sequence at line 1 column 0", {}},
        {"null", "invalid type: null, expected a sequence at line 1 column 4", {}},
        {"[0.1e1, 2E-3, 3.0e+2]", "", {0x3f800000, 0x3b03126f, 0x43960000}},
        {"[123456789012345678901234.5]", "", {0x65d124d9}},
        {"[ 1.5 , 2.5 ]", "", {0x3fc00000, 0x40200000}},
        {"[1.5x]", "expected `,` or `]` at line 1 column 5", {}},
        {"[-01]", "invalid number at line 1 column 4", {}},
        {"[.5]", "expected value at line 1 column 2", {}},
        {"[+1]", "expected value at line 1 column 2", {}},
        {"[1.5e+]", "invalid number at line 1 column 7", {}},
        {"[0.000000000000000000000000000001]", "", {0x0da24260}},
        {"[9007199254740993.0, 1.000000059604644775390625000001]", "", {0x5a000000, 0x3f800000}},
        {"[1.5,\n          -0.0125,\n          3]", "", {0x3fc00000, 0xbc4ccccd, 0x40400000}},
        {"[-", "EOF while parsing a value at line 1 column 2", {}},
        {"[1.5,   ", "EOF while parsing a value at line 1 column 8", {}},
        {"[true]", "invalid type: boolean `true`, expected f32 at line 1 column 5", {}},
        {"[[1.5]]", "invalid type: sequence, expected f32 at line 1 column 1", {}},
    };
    for (const auto& c : cases) {
        auto list = parse_json<std::vector<float>>(c.text);
        // Only the first character is tested, so an empty message means the text must parse.
        if (*c.error != '\0') {
            ASSERT_FALSE(list) << c.text;
            EXPECT_EQ(list.error(), c.error) << c.text;
            continue;
        }
        ASSERT_TRUE(list) << c.text << ": " << list.error();
        std::vector<std::uint32_t> bits(list->size());
        // data() of an empty vector may be null, and memcpy from null is undefined even for zero
        // bytes, hence the guard. Copying into u32 compares exact patterns and keeps the sign of
        // -0.0.
        if (!bits.empty()) std::memcpy(bits.data(), list->data(), bits.size() * sizeof(float));
        EXPECT_EQ(bits, c.bits) << c.text;
    }
}

// Random bit patterns reach every exponent and many mantissas; non-finite ones are dropped because
// they are written as null. The seven added values sit on both sides of where plain form gives way
// to exponent form.
TEST(JsonNumbers, EveryWrittenF32ReadsBackBitForBit) {
    std::mt19937 random(12345);
    std::vector<float> values;
    for (int i = 0; i < 20000; ++i) {
        std::uint32_t bits = static_cast<std::uint32_t>(random());
        float value;
        std::memcpy(&value, &bits, sizeof value);
        if (std::isfinite(value)) values.push_back(value);
    }
    for (float v : {1e-7f, 1e-6f, 9.999999e-7f, 1e12f, 9.999999e12f, 1e13f, 1.4e-45f}) values.push_back(v);
    auto text = to_pretty_json(values);
    ASSERT_TRUE(text);
    auto back = parse_json<std::vector<float>>(*text);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The message shows the written text of the value that failed to come back.
        EXPECT_EQ(std::memcmp(&(*back)[i], &values[i], sizeof(float)), 0) << format_f32(values[i]);
    }
}

// Each finite random double is written with format_f64 and read back through the document model,
// and the bits must match exactly.
TEST(JsonNumbers, EveryWrittenF64ReadsBackBitForBit) {
    std::mt19937_64 random(999);
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) continue;
        auto back = parse_json_value(format_f64(value));
        ASSERT_TRUE(back) << format_f64(value);
        const double read = back->as_f64();
        EXPECT_EQ(std::memcmp(&read, &value, sizeof value), 0) << format_f64(value);
    }
}

// Integers that fit u64 get kind u64 and negative ones that fit i64 get i64; one beyond either
// range, -0, and anything with a point or exponent (even 1.0 and 1e2) become f64, since an integer
// kind cannot keep the sign of -0.
TEST(JsonNumbers, DocumentModelKeepsTheNumberKinds) {
    auto value = parse_json_value("[0,18446744073709551615,18446744073709551616,-1,-9223372036854775808,"
                                  "-9223372036854775809,-0,1.0,1e2]");
    ASSERT_TRUE(value) << value.error();
    const auto& a = value->as_array();
    using K = JsonNumber::Kind;
    const K kinds[] = {K::u64, K::u64, K::f64, K::i64, K::i64, K::f64, K::f64, K::f64, K::f64};
    ASSERT_EQ(a.size(), std::size(kinds));
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].as_number().kind, kinds[i]) << i;
    EXPECT_EQ(a[1].as_number().u, 18446744073709551615ull);
    EXPECT_EQ(a[4].as_number().i, std::numeric_limits<std::int64_t>::min());
    // f64 values go through the f64 writer: 2^64 comes out as 1.8446744073709552e+19 and 1e2 as
    // 100.0, so such numbers are not written back as they were typed.
    EXPECT_EQ(to_compact_json(*value),
              "[0,18446744073709551615,1.8446744073709552e+19,-1,-9223372036854775808,"
              "-9.223372036854776e+18,-0.0,1.0,100.0]");
}

}  // namespace
}  // namespace corvanta
