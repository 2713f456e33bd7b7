/*
 * Tests how an event's folders are listed with photo counts and covers, how a numbered folder is
 * created, and how a folder is opened in the system file manager. Each test starts from a fresh
 * event named Gala under a temporary data root, with a shoots folder beside it. store writes
 * catalogs under the library lock, and catalog_bytes reads the raw file so tests can check that
 * failed calls wrote nothing. SetUp saves the file-manager program and TearDown restores it, so
 * tests that swap it leave later tests unaffected.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "library/events.hpp"
#include "library/folders.hpp"
#include "library_fixture.hpp"
#include "platform/explorer.hpp"

namespace corvanta {
namespace {

using testing_support::photo;
namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

class FoldersTest : public testing_support::TempFolderTest {
 protected:
  // A fatal assertion here skips the test body, so no test runs without a valid event id and root.
  void SetUp() override {
    TempFolderTest::SetUp();
    root_ = dir_ / "data";
    fs::create_directories(dir_ / "shoots");
    auto made = create_event_core(root_, "Gala", (dir_ / "shoots").string());
    ASSERT_TRUE(made.has_value()) << made.error();
    id_ = made->id;
    event_ = made->root;
    saved_program_ = explorer_program();
  }
  void TearDown() override {
    set_explorer_program(saved_program_);
    TempFolderTest::TearDown();
  }
  // The lock guard lives until return, so the write happens while the library is locked; an ASSERT
  // failure here returns only from store, not from the calling test.
  void store(const Catalog& catalog) {
    auto guard = lock_library(root_);
    ASSERT_TRUE(write_catalog(guard, event_, catalog).has_value());
  }
  std::string catalog_bytes() { return get(event_ / ".orbeline" / "catalog.json"); }
  static Texts names(const std::vector<FolderSummary>& folders) {
    Texts result;
    for (const auto& f : folders) result.push_back(f.name);
    return result;
  }
  // A stand-in file manager that records the folder it was asked to show.
  void record_explorer() {
    // The script writes its first argument to a temporary file and then renames it into place, so
    // shown never reads a partly written path.
    fs::path script = dir_ / "fake-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (dir_ / "shown.tmp").string()
                          << "\"\n/bin/mv \"" << (dir_ / "shown.tmp").string() << "\" \""
                          << (dir_ / "shown").string() << "\"\n";
    // owner_all includes the execute bit; without it the program could not be launched.
    fs::permissions(script, fs::perms::owner_all);
    set_explorer_program(script.string());
  }
  std::string shown() {
    // Polls up to 500 times at 5 ms, about 2.5 seconds, because the output file may not exist yet
    // when the reveal call returns.
    for (int i = 0; i < 500 && !fs::exists(dir_ / "shown"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string text = get(dir_ / "shown");
    // Removing the file makes the next call wait for a fresh write instead of returning the
    // previous path.
    fs::remove(dir_ / "shown");
    return text;
  }

  fs::path root_;
  fs::path event_;
  std::string id_;
  std::string saved_program_;
};

TEST_F(FoldersTest, MissingCatalogListsUnsortedAlone) {
  fs::remove(event_ / ".orbeline" / "catalog.json");
  auto folders = list_folders_core(root_, id_).value();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].name, "Unsorted");
  EXPECT_EQ(folders[0].count, 0u);
  EXPECT_EQ(folders[0].cover_id, std::nullopt);
  // With no catalog, listing returns only Unsorted, with count 0 and no cover.
  EXPECT_FALSE(fs::exists(event_ / ".orbeline" / "catalog.json"));  // listing writes nothing
}

TEST_F(FoldersTest, FolderOrderEachNameOnceUnsortedAlways) {
  Catalog catalog;
  catalog.folders = {"12", "3", "Rejected", "abc", "12", "3"};
  store(catalog);
  // Unsorted comes first even when the catalog omits it, then Rejected, then numbers in numeric
  // order (3 before 12), then other names; duplicates appear once.
  EXPECT_EQ(names(list_folders_core(root_, id_).value()), (Texts{"Unsorted", "Rejected", "3", "12", "abc"}));
  catalog.folders = {"7"};
  store(catalog);
  EXPECT_EQ(names(list_folders_core(root_, id_).value()), (Texts{"Unsorted", "7"}));
  EXPECT_EQ(list_folders_core(root_, "nope").error(), "Event not found");
  // Malformed JSON in the catalog makes listing fail rather than fall back to Unsorted alone.
  put(event_ / ".orbeline" / "catalog.json", "[");
  EXPECT_FALSE(list_folders_core(root_, id_).has_value());
}

TEST_F(FoldersTest, CountsAndCovers) {
  Catalog catalog = default_catalog();
  catalog.folders = {"Unsorted", "12", "7"};
  catalog.photos = {
      photo("dated", {{"Unsorted", "a.jpg"}, {"12", "a.jpg"}}),
      photo("undated", {{"12", "b.jpg"}}),
      photo("first", {{"Unsorted", "c.jpg"}}),
      photo("second", {{"Unsorted", "d.jpg"}}),
  };
  // Unsorted then holds capture times 2024, 2023 and 2023, so the cover comes from the two 2023
  // photos; their file names are equal, so catalog order decides.
  catalog.photos[0].captured_at = "2024:01:01 10:00:00";
  catalog.photos[1].captured_at = "";
  for (int i : {2, 3}) {
    catalog.photos[i].captured_at = "2023:01:01 10:00:00";
    catalog.photos[i].file_name = "same.jpg";
  }
  store(catalog);
  auto folders = list_folders_core(root_, id_).value();
  // Folder 7 sorts before 12 numerically even though the catalog lists 12 first.
  ASSERT_EQ(names(folders), (Texts{"Unsorted", "7", "12"}));
  EXPECT_EQ(folders[0].count, 3u);
  EXPECT_EQ(folders[0].cover_id, "first");  // equal in both: the first in the catalog
  EXPECT_EQ(folders[1].count, 0u);
  EXPECT_EQ(folders[1].cover_id, std::nullopt);
  EXPECT_EQ(folders[2].count, 2u);
  EXPECT_EQ(folders[2].cover_id, "undated");  // no capture time comes first
  // A folder no photo belongs to has no cover.
  EXPECT_EQ(folder_cover(catalog, "Rejected"), std::nullopt);
}

// Summing up many folders costs about one pass over the photos, not one per
// folder (CPU time of this thread, least of three runs).
TEST_F(FoldersTest, ManyFoldersCostAboutOnePassOverThePhotos) {
  Catalog catalog = default_catalog();
  Texts many;
  for (int n = 1; n <= 300; ++n) many.push_back(std::to_string(n));
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "p" + std::to_string(i) + ".jpg";
    catalog.photos.push_back(photo("p" + std::to_string(i), {{many[i % 300], name}, {"Unsorted", name}}));
  }
  // Measures this thread's CPU time rather than wall time and keeps the least of three runs, to
  // reduce noise from scheduling.
  const auto least_cpu = [&](const Texts& names) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
      timespec start{}, end{};
      ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
      const auto summaries = folder_summaries(names, catalog);
      ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
      EXPECT_EQ(summaries.size(), names.size());
      // Seconds and nanoseconds are combined; a negative nanosecond difference still gives the
      // right total.
      best = std::min(best, static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9);
    }
    return best;
  };
  const double one = least_cpu({"Unsorted"});
  const double all = least_cpu(many);
  // Summing 300 folders by scanning all 3000 photos once per folder would cost about 300 times one
  // folder, so a limit of ten times requires about one pass.
  EXPECT_LT(all, 10 * one) << "one folder " << one << " s";
  const auto summaries = folder_summaries(many, catalog);
  // Index 6 is folder 7, which gets photos i = 6, 306, …, 2706: ten of them.
  EXPECT_EQ(summaries[6].count, 10u);
  // p1206.jpg sorts before p1506.jpg, p306.jpg and p6.jpg, because '1' is the lowest byte after p
  // and 2 is lower than 5 and 8.
  EXPECT_EQ(summaries[6].cover_id, "p1206");  // the first file name by bytes
}

TEST_F(FoldersTest, CreateFolderNormalisesTheNumber) {
  auto made = create_folder_core(root_, id_, " 007 ");
  ASSERT_TRUE(made.has_value()) << made.error();
  // " 007 " is trimmed and its leading zeros dropped, giving 7.
  EXPECT_EQ(made->name, "7");
  EXPECT_EQ(made->count, 0u);
  EXPECT_EQ(made->cover_id, std::nullopt);
  EXPECT_TRUE(fs::is_directory(event_ / "7"));
  // The guard is held in an optional so that reset releases the lock before the later create calls
  // need it.
  auto guard = std::make_optional(lock_library(root_));
  EXPECT_EQ(read_catalog(*guard, event_).value().folders, (Texts{"Unsorted", "7"}));
  guard.reset();

  std::string before = catalog_bytes();
  // Empty input, zero, five digits, a sign, letters and the reserved names are all rejected with
  // the same message.
  for (const char* bad : {"", "0", "0000", "12345", "+5", "1a", "Unsorted", "Rejected"}) {
    EXPECT_EQ(create_folder_core(root_, id_, bad).error(), "Enter a competition number up to 4 digits.")
        << bad;
  }
  // The number is checked before the event is looked up.
  EXPECT_EQ(create_folder_core(root_, "nope", "x").error(), "Enter a competition number up to 4 digits.");
  EXPECT_EQ(create_folder_core(root_, "nope", "5").error(), "Event not found");
  // None of the rejected calls changed the catalog or made a folder.
  EXPECT_EQ(catalog_bytes(), before);
  EXPECT_FALSE(fs::exists(event_ / "0"));
  EXPECT_FALSE(fs::exists(event_ / "Unsorted" / "x"));
}

TEST_F(FoldersTest, CreatingAListedFolderAddsNoSecondEntry) {
  Catalog catalog = default_catalog();
  catalog.folders = {"Unsorted", "12"};
  catalog.photos = {photo("a", {{"12", "a.jpg"}}), photo("b", {{"12", "b.jpg"}})};
  store(catalog);
  auto made = create_folder_core(root_, id_, "12").value();
  EXPECT_EQ(made.count, 2u);
  EXPECT_EQ(made.cover_id, std::nullopt);  // no cover is looked up here
  auto guard = lock_library(root_);
  EXPECT_EQ(read_catalog(guard, event_).value().folders, (Texts{"Unsorted", "12"}));
}

TEST_F(FoldersTest, CreateFolderErrorsLeaveTheCatalog) {
  // A plain file where the folder should go makes directory creation fail.
  put(event_ / "9", "a file where the folder goes");
  std::string before = catalog_bytes();
  // The system's description alone, without the code.
  EXPECT_EQ(create_folder_core(root_, id_, "9").error(), "File exists");
  EXPECT_EQ(catalog_bytes(), before);

  // The folder is made before the catalog is read.
  put(event_ / ".orbeline" / "catalog.json", "{");
  EXPECT_FALSE(create_folder_core(root_, id_, "8").has_value());
  // The directory made before the failed catalog read stays behind, and the malformed catalog is
  // left as it was.
  EXPECT_TRUE(fs::is_directory(event_ / "8"));
  EXPECT_EQ(catalog_bytes(), "{");
}

TEST_F(FoldersTest, RevealOpensTheFolderItNames) {
  record_explorer();
  // An empty name and "." both show the event folder itself.
  ASSERT_TRUE(reveal_folder_core(root_, id_, "").has_value());
  EXPECT_EQ(shown(), event_.string());
  ASSERT_TRUE(reveal_folder_core(root_, id_, ".").has_value());
  EXPECT_EQ(shown(), event_.string());

  fs::remove_all(event_ / "Unsorted");
  // A missing Unsorted folder is made again before it is shown.
  ASSERT_TRUE(reveal_folder_core(root_, id_, "Unsorted").has_value());
  EXPECT_TRUE(fs::is_directory(event_ / "Unsorted"));
  EXPECT_EQ(shown(), (event_ / "Unsorted").string());

  std::string before = catalog_bytes();
  ASSERT_TRUE(reveal_folder_core(root_, id_, "007").has_value());
  // "007" is normalised to 7 as in creation and shown even though the catalog does not list it.
  EXPECT_EQ(shown(), (event_ / "7").string());
  EXPECT_EQ(catalog_bytes(), before);  // not listed in the catalog

  // Case counts ("unsorted" is not Unsorted), and names that are not numbers, escape the event
  // folder or are zero are all refused.
  for (const char* bad : {"unsorted", "abc", "..", "../x", "/etc", "0"}) {
    EXPECT_EQ(reveal_folder_core(root_, id_, bad).error(), "Unknown folder") << bad;
  }
  EXPECT_EQ(reveal_folder_core(root_, "nope", "abc").error(), "Event not found");
}

TEST_F(FoldersTest, RevealReportsAMissingFileManager) {
  set_explorer_program((dir_ / "no-such-program").string());
  // When the program cannot be launched, the error is the system's description.
  EXPECT_EQ(reveal_folder_core(root_, id_, "12").error(), "No such file or directory");
  put(event_ / "Rejected", "a file where the folder goes");
  EXPECT_EQ(reveal_folder_core(root_, id_, "Rejected").error(), "File exists");
  fs::remove_all(event_);
  // An event folder that is gone is neither shown nor made again to hold a
  // number's folder: both say so.
  set_explorer_program("true");
  EXPECT_EQ(reveal_folder_core(root_, id_, "").error(), missing_event_folder_text(event_));
  EXPECT_EQ(reveal_folder_core(root_, id_, "12").error(), missing_event_folder_text(event_));
  EXPECT_FALSE(fs::exists(event_));
}

}  // namespace
}  // namespace corvanta
