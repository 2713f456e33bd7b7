/*
 * Checks how number readings on a photo's subjects become crop files and how they are read back.
 * save_crops keeps one crop per number, writes them as 0.jpg, 1.jpg and so on in a per-photo
 * folder, and returns records in the same order. StagedCrops splits that work into stage, install,
 * commit and roll_back, so a caller can back out. number_crop_core returns a stored crop as base64
 * by its index.
 */
#include "assign/crops.hpp"

#include <gtest/gtest.h>

#include "event_fixture.hpp"
#include "library/filing.hpp"
#include "platform/base64.hpp"

namespace corvanta {
namespace {

using testing_event::read_bytes;
using testing_event::write_bytes;
namespace fs = std::filesystem;

// Every subject gets the same embedding, so only the number, its confidence and the crop differ
// between cases.
Subject reading(std::optional<std::string> number, float confidence,
                std::optional<std::string> crop) {
    Subject s;
    s.embedding = {1.0f, 0.0f};
    s.number = std::move(number);
    s.number_confidence = confidence;
    s.number_crop = std::move(crop);
    return s;
}

// Lets tests state crops as raw bytes and compare them with what is read from disk.
std::string b64(const std::string& bytes) { return base64_encode(bytes); }

class CropsTest : public testing_event::EventTest {
 protected:
    // Dereferences crops_folder's result, so it suits only ids that function accepts, such as the
    // default "p1".
    fs::path folder(const std::string& id = "p1") { return *crops_folder(root_, id); }
};

// For 12 the 0.9 reading wins over the 0.7 one, and its bytes go to 0.jpg. 7 follows in 1.jpg, and
// no third file exists.
TEST_F(CropsTest, OneCropPerNumberInTextOrder) {
    const auto crops = save_crops(lock_library(data_root_), root_, "p1",
                                  {reading("12", 0.7f, b64("twelve-a")), reading("12", 0.9f, b64("twelve-b")),
                                   reading("7", 0.8f, b64("seven"))});
    ASSERT_EQ(crops.size(), 2u);
    EXPECT_EQ(crops[0].number, "12");
    EXPECT_EQ(crops[0].confidence, 0.9f);
    EXPECT_EQ(crops[1].number, "7");
    EXPECT_EQ(crops[1].confidence, 0.8f);
    EXPECT_EQ(read_bytes(folder() / "0.jpg"), "twelve-b");
    EXPECT_EQ(read_bytes(folder() / "1.jpg"), "seven");
    EXPECT_FALSE(fs::exists(folder() / "2.jpg"));
}

// The same id is reused, so each case also replaces the crops the previous case wrote.
TEST_F(CropsTest, WhichSubjectsGiveACrop) {
    struct Case {
        const char* name;
        std::vector<Subject> subjects;
        std::vector<std::pair<std::string, std::string>> expected;  // number, bytes
    };
    // Among these cases, "0012" becomes 12. Crops must decode as strict base64, so missing
    // padding, a line break or empty data gives nothing. Ordering compares text: "10" comes before
    // "9" because "1" sorts before "9".
    const std::vector<Case> cases = {
        {"tie: the first wins", {reading("5", 0.8f, b64("first")), reading("5", 0.8f, b64("second"))},
         {{"5", "first"}}},
        {"normal form", {reading("0012", 0.8f, b64("x"))}, {{"12", "x"}}},
        {"not numbers", {reading("abc", 0.9f, b64("x")), reading("0", 0.9f, b64("y"))}, {}},
        {"no number or no crop", {reading(std::nullopt, 0.9f, b64("x")), reading("3", 0.9f, std::nullopt)}, {}},
        {"padding missing", {reading("3", 0.9f, "eA")}, {}},
        {"line break inside", {reading("3", 0.9f, "eHl6\neHl6")}, {}},
        {"decodes to nothing", {reading("3", 0.9f, "")}, {}},
        {"a bad crop does not hide a good one",
         {reading("3", 0.9f, "eA"), reading("3", 0.1f, b64("ok"))}, {{"3", "ok"}}},
        {"ten before nine", {reading("9", 0.9f, b64("nine")), reading("10", 0.9f, b64("ten"))},
         {{"10", "ten"}, {"9", "nine"}}},
    };
    for (const auto& c : cases) {
        const auto crops = save_crops(lock_library(data_root_), root_, "p1", c.subjects);
        ASSERT_EQ(crops.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < crops.size(); ++i) {
            EXPECT_EQ(crops[i].number, c.expected[i].first) << c.name;
            EXPECT_EQ(read_bytes(folder() / (std::to_string(i) + ".jpg")), c.expected[i].second) << c.name;
        }
        // When no subject qualifies, no crop folder is left at all.
        if (c.expected.empty()) {
            EXPECT_FALSE(fs::exists(folder())) << c.name;
        }
    }
}

// A later report with one crop removes 1.jpg from the earlier two, and an empty report removes the
// folder itself.
TEST_F(CropsTest, NewReportReplacesEveryEarlierCrop) {
    save_crops(lock_library(data_root_), root_, "p1", {reading("3", 0.9f, b64("a")), reading("4", 0.9f, b64("b"))});
    ASSERT_TRUE(fs::exists(folder() / "1.jpg"));
    const auto crops = save_crops(lock_library(data_root_), root_, "p1", {reading("5", 0.9f, b64("c"))});
    ASSERT_EQ(crops.size(), 1u);
    EXPECT_EQ(read_bytes(folder() / "0.jpg"), "c");
    EXPECT_FALSE(fs::exists(folder() / "1.jpg"));
    EXPECT_TRUE(save_crops(lock_library(data_root_), root_, "p1", {}).empty());
    EXPECT_FALSE(fs::exists(folder()));
    // No working folder is left beside the crop folders.
    EXPECT_TRUE(fs::is_empty(folder().parent_path()));
}

// Staging writes nothing visible. Installing swaps in the new crops, while roll_back or dropping
// without commit brings the old ones back. After commit only the one crop folder remains beside
// the others.
TEST_F(CropsTest, StagedCropsTouchNothingUntilInstalled) {
    save_crops(lock_library(data_root_), root_, "p1", {reading("3", 0.9f, b64("old"))});
    {
        auto staged = StagedCrops::stage(lock_library(data_root_), root_, "p1", {reading("4", 0.9f, b64("new"))});
        EXPECT_EQ(staged.crops().size(), 1u);
        EXPECT_EQ(read_bytes(folder() / "0.jpg"), "old");
        // Dropped without install: the old crops stay, the staged files go.
    }
    EXPECT_EQ(read_bytes(folder() / "0.jpg"), "old");
    {
        auto staged = StagedCrops::stage(lock_library(data_root_), root_, "p1", {reading("4", 0.9f, b64("new"))});
        const auto crops = staged.install();
        ASSERT_EQ(crops.size(), 1u);
        EXPECT_EQ(read_bytes(folder() / "0.jpg"), "new");
        staged.roll_back();
    }
    EXPECT_EQ(read_bytes(folder() / "0.jpg"), "old");
    {
        auto staged = StagedCrops::stage(lock_library(data_root_), root_, "p1", {});
        EXPECT_TRUE(staged.install().empty());
        EXPECT_FALSE(fs::exists(folder()));
        // Dropped after install without commit: rolled back.
    }
    EXPECT_EQ(read_bytes(folder() / "0.jpg"), "old");
    {
        auto staged = StagedCrops::stage(lock_library(data_root_), root_, "p1", {reading("4", 0.9f, b64("new"))});
        staged.install();
        staged.commit();
    }
    EXPECT_EQ(read_bytes(folder() / "0.jpg"), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder().parent_path()), fs::directory_iterator{}), 1);
}

// Ids that are not one plain name give no crops and write nothing under the crop area.
TEST_F(CropsTest, IdThatIsNotOneNameGetsNoCrops) {
    for (const char* id : {"..", "a/b", ""}) {
        EXPECT_TRUE(save_crops(lock_library(data_root_), root_, id, {reading("3", 0.9f, b64("x"))}).empty()) << id;
    }
    EXPECT_FALSE(fs::exists(root_ / ".orbeline" / "a"));
    EXPECT_FALSE(fs::exists(root_ / ".orbeline" / "0.jpg"));
}

// After reading back the second crop, each case names a refusal. "p1" is not an event, index 2 is
// past two crops, and 4000000000 still fits uint32_t yet finds nothing. A deleted crop file gives
// the same message as a bad index.
TEST_F(CropsTest, NumberCropCore) {
    Catalog c = catalog();
    Photo photo = make_photo("p1", "IMG_1.JPG");
    photo.crops = save_crops(lock_library(data_root_), root_, "p1", {reading("3", 0.9f, b64("three")), reading("4", 0.9f, b64("four"))});
    c.photos.push_back(photo);
    save(c);

    auto crop = number_crop_core(data_root_, event_id_, "p1", 1);
    ASSERT_TRUE(crop.has_value()) << crop.error();
    EXPECT_EQ(*crop, b64("four"));

    struct Case {
        const char* event;
        const char* photo;
        std::uint32_t index;
        const char* error;
    };
    // A null event means the fixture's event.
    const Case cases[] = {
        {"p1", "p1", 0, "Event not found"},
        {nullptr, "nobody", 0, "Photo not found"},
        {nullptr, "p1", 2, "That crop is missing."},
        {nullptr, "p1", 4000000000u, "That crop is missing."},
    };
    for (const auto& k : cases) {
        auto r = number_crop_core(data_root_, k.event ? k.event : event_id_, k.photo, k.index);
        ASSERT_FALSE(r.has_value()) << k.error;
        EXPECT_EQ(r.error(), k.error);
    }
    fs::remove(folder() / "0.jpg");
    auto missing = number_crop_core(data_root_, event_id_, "p1", 0);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "That crop is missing.");
}

}  // namespace
}  // namespace corvanta
