/*
 * Checks the values default-constructed record structs start with: false flags, zero counts and
 * areas, empty text and lists, absent optionals, and three nonzero float defaults on
 * RecognitionEvent.
 */
#include "records/records.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

TEST(RecordStructs, DefaultsAreTheDefaultsOfMissingKeys) {
    const SortProgress empty;
    EXPECT_FALSE(empty.running);
    EXPECT_EQ(empty.total, 0u);
    EXPECT_EQ(empty.message, "");
    EXPECT_FALSE(empty.error.has_value());
    const Subject subject;
    EXPECT_FALSE(subject.face_embedding.has_value());
    EXPECT_FALSE(subject.number_crop.has_value());
    EXPECT_EQ(subject.area, 0.0f);
    const RecognitionEvent event;
    // These float comparisons are exact, so each default must be the very float that its literal
    // here rounds to.
    EXPECT_EQ(event.blurry_max, 80.0f);
    EXPECT_EQ(event.blown_min, 0.55f);
    EXPECT_EQ(event.dup_min, 0.97f);
    const Catalog catalog;
    EXPECT_TRUE(catalog.folders.empty());
}

}  // namespace
}  // namespace corvanta
