#include "platform/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvanta {
namespace {

struct Vector {
    std::string plain;
    std::string encoded;
};

// RFC 4648 section 10 vectors plus bytes that use every high bit.
const std::vector<Vector> kVectors = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {std::string("\xff\xfe\xfd", 3), "//79"},
    {std::string("\x00\x00\x00\x00", 4), "AAAAAA=="},
    {std::string("\xfb\xef", 2), "++8="},
};

TEST(Base64, EncodesAndDecodesKnownVectors) {
    for (const auto& v : kVectors) {
        EXPECT_EQ(base64_encode(v.plain), v.encoded) << v.encoded;
        const auto decoded = base64_decode(v.encoded);
        ASSERT_TRUE(decoded.has_value()) << v.encoded;
        EXPECT_EQ(*decoded, v.plain) << v.encoded;
    }
}

TEST(Base64, ByteVectorOverloadMatchesText) {
    const std::vector<std::uint8_t> bytes = {0xFF, 0xD8, 0xFF, 0xE0, 0x00};
    EXPECT_EQ(base64_encode(bytes), "/9j/4AA=");
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
    std::string data;
    for (int i = 0; i < 300; ++i) {
        data.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
        const auto encoded = base64_encode(data);
        EXPECT_EQ(encoded.size() % 4, 0u);
        const auto decoded = base64_decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << i;
        EXPECT_EQ(*decoded, data) << i;
    }
}

TEST(Base64, StrictDecodingRefusesEverythingElse) {
    const std::vector<std::string> refused = {
        "Zg",          // padding missing
        "Zg=",         // padding short
        "Zm9vYg",      // padding missing after a full group
        "Zg==\n",      // trailing line break
        "Zm9v\nYmFy",  // line break inside
        "Zm9v YmFy",   // blank inside
        " Zm9v",       // leading blank
        "Zh==",        // non-canonical: unused bits not zero
        "Zm9=",        // non-canonical with one pad
        "Zg==Zg==",    // padding before the end
        "Z===",        // three pads
        "====",        // padding only
        "=Zg=",        // pad first
        "Zm-v",        // URL-safe alphabet is not standard
        "Zm_v",
        "Zm9v\xc3\xa9=",  // non-ASCII
        std::string("Zm\0v", 4),
    };
    for (const auto& text : refused) {
        EXPECT_FALSE(base64_decode(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace corvanta
