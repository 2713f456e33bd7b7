// Number forms: the f32 and f64 write tables, reading through the double,
// underflow and overflow, and the document model's number kinds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "records/json.hpp"

namespace corvanta {
namespace {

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
    EXPECT_EQ(read_f32("16777217"), 16777216.0f);
    EXPECT_EQ(read_f32("-16777219"), -16777220.0f);
    EXPECT_EQ(read_f32("1"), 1.0f);
    EXPECT_EQ(read_f32("0.1"), 0.1f);
    EXPECT_EQ(read_f32("1E2"), 100.0f);
    EXPECT_EQ(read_f32("3.4028235e38"), 3.4028235e38f);
    EXPECT_EQ(read_f32("1e-400"), 0.0f);
    EXPECT_TRUE(std::signbit(read_f32("-1e-400")));
    EXPECT_TRUE(std::signbit(read_f32("-0")));
    EXPECT_EQ(read_f32("0.000000000000000000000000000000000000000000000000001"), 0.0f);
    EXPECT_TRUE(std::isinf(read_f32("1e39")));
    EXPECT_EQ(read_f32("123456789012345678901234567890"), 1.2345679e29f);
    auto big = parse_json<float>("1e400");
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "number out of range at line 1 column 5");
    auto wrong = parse_json<float>("\"1\"");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "invalid type: string \"1\", expected f32 at line 1 column 3");
}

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
        EXPECT_EQ(std::memcmp(&(*back)[i], &values[i], sizeof(float)), 0) << format_f32(values[i]);
    }
}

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
    EXPECT_EQ(to_compact_json(*value),
              "[0,18446744073709551615,1.8446744073709552e+19,-1,-9223372036854775808,"
              "-9.223372036854776e+18,-0.0,1.0,100.0]");
}

}  // namespace
}  // namespace corvanta
