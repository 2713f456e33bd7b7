/*
 * Tests the machine identity. It must be a stable 64-digit lowercase hex digest, keyed rather than
 * a plain hash, taken from the machine id with its line feed dropped, or from host and user joined
 * by a bar when the id is blank, missing or unusable.
 */
#include "platform/machine_id.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvanta {
namespace {

// Exactly 64 characters, each a lowercase hex digit, so an uppercase or shorter digest fails.
bool is_identity(const std::string& id) {
    return id.size() == 64 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(MachineId, IsStableLowerHexOf64Digits) {
    std::string a = machine_id(), b = machine_id();
    EXPECT_TRUE(is_identity(a)) << a;
    EXPECT_EQ(a, b);
}

TEST(MachineId, KeyedDigestOfTheMachineIdWithoutItsLineFeed) {
    std::string id = "4c4c4544003158108052b4c04f4e3132";
    EXPECT_EQ(machine_id_from(id + "\n", "h", "u"), identity_digest(id));
    EXPECT_EQ(machine_id_from(id, "h", "u"), identity_digest(id));
    // Keyed: not the plain SHA-256 of the id that any program could compute.
    EXPECT_NE(identity_digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_TRUE(is_identity(identity_digest(id)));
}

TEST(MachineId, BlankOrMissingIdFallsBackToHostAndUser) {
    EXPECT_EQ(machine_id_from(std::string("   \n"), "studio", "maren"), identity_digest("studio|maren"));
    EXPECT_EQ(machine_id_from(std::nullopt, "studio", "maren"), identity_digest("studio|maren"));
    // An empty user still keeps the bar, so the digested text ends with it.
    EXPECT_EQ(machine_id_from(std::nullopt, "studio", ""), identity_digest("studio|"));
    EXPECT_EQ(machine_id_from(std::string("\xFF\xFE"), "h", "u"), identity_digest("h|u"));
}

}  // namespace
}  // namespace corvanta
