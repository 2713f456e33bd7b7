// The library check of the stress tests finds what it is there to find: a
// photo with no copy file left, a copy holding other bytes than its source,
// a file claimed by two photos, a placement without its folder, a catalog
// that does not parse, and orphans.

#include <gtest/gtest.h>

#include "app/headless_client.hpp"
#include "app/stress/library_check.hpp"
#include "records/records.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;

// Fixture: one event "e1" whose root holds two photos filed in Unsorted, each copy made from its
// card source, an empty folder "7", and a catalog that lists both photos and both folders.
class LibraryCheckTest : public ::testing::Test {
 public:
  void SetUp() override {
    fs::create_directories(root_ / ".orbeline");
    fs::create_directories(root_ / "Unsorted");
    fs::create_directories(root_ / "7");
    fs::create_directories(card_);
    EventRecord event{"e1", "Check", root_.string(), "2026-01-01T00:00:00Z", true};
    test::write_file(data_root_ / "events.json", event_list_to_pretty_json({event}));
    for (int i = 1; i <= 2; ++i) {
      const fs::path source = card_ / ("IMG_" + std::to_string(i) + ".jpg");
      test::write_bytes(source, test::sample_jpeg(static_cast<std::uint32_t>(i)));
      Photo photo;
      photo.id = "p" + std::to_string(i);
      photo.source_path = source.string();
      photo.file_name = source.filename().string();
      photo.placement = "unsorted";
      photo.copies["Unsorted"] = photo.file_name;
      // copy_file with default options fails when the target exists, so a rebuild must remove the
      // event folder before calling SetUp again.
      fs::copy_file(source, root_ / "Unsorted" / photo.file_name);
      catalog_.photos.push_back(photo);
    }
    catalog_.folders = {"Unsorted", "7"};
    write_catalog();
  }

  // Rewrites the catalog from catalog_, so a case can damage the in-memory records and then put
  // them on disk; the ASSERT ends only this function when serialising fails.
  void write_catalog() {
    auto text = to_pretty_json(catalog_);
    ASSERT_TRUE(text);
    test::write_file(root_ / ".orbeline" / "catalog.json", *text);
  }

  // Strict demands every recorded copy on disk and treats any orphan as a fault; non-strict lets
  // orphans through and only counts them.
  stress::LibraryState check(bool strict) {
    return stress::check_library(data_root_, {.every_copy_present = strict, .orphans_allowed = !strict});
  }

  test::FakeEngine dir_;  // a temporary folder
  fs::path data_root_ = dir_.data_root();
  fs::path root_ = dir_.dir() / "event";
  fs::path card_ = dir_.dir() / "card";
  Catalog catalog_;
};

TEST_F(LibraryCheckTest, AWholeLibraryPasses) {
  auto state = check(true);
  // The streamed text is built only when the expectation fails, so front() is read only when
  // faults is non-empty.
  EXPECT_TRUE(state.faults.empty()) << state.faults.front();
  EXPECT_EQ(state.photos, 2u);
  EXPECT_EQ(state.copies, 2u);
  EXPECT_EQ(state.orphans, 0u);
}

// Each case damages a freshly built library in one way; the strict check must then report some
// fault containing the case's text.
TEST_F(LibraryCheckTest, EachKindOfDamageIsFound) {
  struct Case {
    const char* name;
    std::function<void(LibraryCheckTest&)> damage;
    const char* fault;  // part of the fault text
  };
  const std::vector<Case> cases = {
      {"lost photo", [](LibraryCheckTest& t) { fs::remove(t.root_ / "Unsorted" / "IMG_1.jpg"); },
       "has no copy file left"},
      {"other bytes",
       [](LibraryCheckTest& t) { test::write_file(t.root_ / "Unsorted" / "IMG_2.jpg", "partial"); },
       "does not hold the bytes"},
      {"one file for two photos",
       [](LibraryCheckTest& t) {
         // The second photo now records the first photo's file, so two photos claim IMG_1.jpg.
         t.catalog_.photos[1].copies["Unsorted"] = "IMG_1.jpg";
         t.write_catalog();
       },
       "record the same file"},
      {"placement without its folder",
       [](LibraryCheckTest& t) {
         // The photo's only recorded copy stays in Unsorted, so the new placement has no folder
         // holding it.
         t.catalog_.photos[0].placement = "manual";
         t.write_catalog();
       },
       "is placed \"manual\""},
      {"catalog cut short",
       [](LibraryCheckTest& t) {
         test::write_file(t.root_ / ".orbeline" / "catalog.json", R"({"photos": [)");
       },
       "catalog.json does not parse"},
      {"looks file cut short",
       [](LibraryCheckTest& t) { test::write_file(t.root_ / ".orbeline" / "gallery.json", "{"); },
       "gallery.json does not parse"},
      {"events index cut short", [](LibraryCheckTest& t) { test::write_file(t.data_root_ / "events.json", "["); },
       "events.json does not parse"},
      {"orphan in strict mode",
       [](LibraryCheckTest& t) { test::write_file(t.root_ / "7" / "IMG_9.jpg", "x"); }, "recorded by no photo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilds from nothing: old files would make SetUp's copy_file fail, and without clearing
    // catalog_ the photos would be pushed a second time (four instead of two).
    TearDown();
    fs::remove_all(dir_.dir() / "event");
    fs::remove_all(card_);
    fs::remove_all(data_root_);
    fs::create_directories(data_root_);
    catalog_ = Catalog{};
    SetUp();
    c.damage(*this);
    auto state = check(true);
    bool found = false;
    // The check may report several faults; the case passes if any one contains the expected text.
    for (const auto& fault : state.faults) found = found || fault.find(c.fault) != std::string::npos;
    EXPECT_TRUE(found) << (state.faults.empty() ? std::string("no fault") : state.faults.front());
  }
}

TEST_F(LibraryCheckTest, OrphansAndTemporariesAreCountedWhereAllowed) {
  test::write_file(root_ / "7" / "IMG_1.jpg", "cut");            // a copy killed half-way
  test::write_bytes(root_ / "7" / "IMG_2.jpg", test::sample_jpeg(2));  // a whole one never recorded
  test::write_file(root_ / ".orbeline" / "catalog.tmp", "{");
  auto state = check(false);
  EXPECT_TRUE(state.faults.empty()) << state.faults.front();
  EXPECT_EQ(state.orphans, 2u);
  EXPECT_EQ(state.partial_orphans, 1u);
  EXPECT_EQ(state.temporaries, 1u);
}

}  // namespace
}  // namespace corvanta
