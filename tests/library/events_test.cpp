/*
 * Tests event creation, listing, lookup and privacy acceptance through create_event_core,
 * list_events_core, get_event_core and accept_privacy_core, each given a data root and, for
 * creation, a parent folder. A created event is a folder under the parent holding "Unsorted" and a
 * ".orbeline" folder with "catalog.json" and "event.json", plus a record in the data root's
 * "events.json" index. To read the index or a catalog directly, or to write them, the tests first
 * take the library lock with lock_library and pass that guard to read_events, read_catalog,
 * write_events or write_catalog. Error cases check both the returned text and that nothing was
 * left on disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "library/events.hpp"
#include "library/store.hpp"
#include "library_fixture.hpp"

namespace corvanta {
namespace {

using testing_support::photo;
namespace fs = std::filesystem;

// Each test gets a data root and a parent folder for events, side by side inside the temporary
// folder dir_.
class EventsTest : public testing_support::TempFolderTest {
 protected:
  // The base SetUp runs first so that dir_ is ready before the two folders are made beneath it.
  void SetUp() override {
    TempFolderTest::SetUp();
    root_ = dir_ / "data";
    parent_ = dir_ / "shoots";
    fs::create_directories(root_);
    fs::create_directories(parent_);
  }
  // Failure is recorded as a non-fatal expectation with the error text, and a default summary is
  // returned so the test runs on and fails on its later checks instead of throwing from value().
  EventSummary create(const std::string& name) {
    auto made = create_event_core(root_, name, parent_.string());
    EXPECT_TRUE(made.has_value()) << made.error();
    return made.value_or(EventSummary{});
  }
  fs::path root_;
  fs::path parent_;
};

// Characters not allowed in folder names and control characters each become '-'. White space is
// trimmed, then leading and trailing dots are removed, and a name left empty becomes "Event".
// Bytes above 0x7F and DEL are kept as they are. So "\tGala" keeps its tab position as "-Gala",
// because a tab is replaced rather than trimmed.
TEST(EventFolderName, CleanedTrimmedAndUndotted) {
  struct Case {
    std::string name;
    std::string folder;
  };
  // The literal "a\tb\x01" "c" is split so that the 'c' is not read as part of the \x01 hex
  // escape.
  const Case cases[] = {
      {"Spring Gala", "Spring Gala"},
      {"Gala 12:30/Final", "Gala 12-30-Final"},
      {"<>:\"/\\|?*", "---------"},
      {"***", "---"},
      {"...", "Event"},
      {". x", " x"},  // white space is trimmed before the dots are removed
      {"x .", "x "},
      {"..Gala..", "Gala"},
      {"a\tb\x01" "c", "a-b-c"},
      {"\tGala", "-Gala"},
      {"Caf\xC3\xA9 \x7F", "Caf\xC3\xA9 \x7F"},
      {". .", " "},
  };
  for (const Case& c : cases) EXPECT_EQ(event_folder_name(c.name), c.folder) << c.name;
}

TEST_F(EventsTest, CreatesTheFolderTreeAndTheRecord) {
  // The surrounding spaces are trimmed from both the stored name and the folder name.
  EventSummary event = create("  Spring Gala  ");
  fs::path folder = parent_ / "Spring Gala";
  EXPECT_EQ(event.name, "Spring Gala");
  EXPECT_EQ(event.root, folder.string());
  // Only the id's length is checked, not its characters.
  EXPECT_EQ(event.id.size(), 36u);
  EXPECT_FALSE(event.privacy_accepted);
  EXPECT_EQ(event.photo_count + event.unsorted_count + event.auto_count + event.manual_count +
                event.folder_count + event.roster_filed,
            0u);
  EXPECT_EQ(event.last_imported_at, "");
  EXPECT_EQ(event.watch_path, "");
  EXPECT_TRUE(event.roster.empty());
  EXPECT_TRUE(event.recent.empty());
  EXPECT_TRUE(fs::is_directory(folder / "Unsorted"));
  EXPECT_TRUE(fs::is_regular_file(folder / ".orbeline" / "catalog.json"));
  EXPECT_TRUE(fs::is_regular_file(folder / ".orbeline" / "event.json"));

  auto guard = lock_library(root_);
  EXPECT_EQ(read_catalog(guard, folder).value().folders, std::vector<std::string>{"Unsorted"});
  auto events = read_events(guard, root_).value();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, event.id);
  EXPECT_EQ(events[0].created_at, event.created_at);
}

// The search for a folder name starts at the bare name and then tries " 2", " 3" and so on. Any
// entry already there counts as taken, whatever its kind, so the third "Gala" skips the file at
// "Gala 3" and becomes "Gala 4".
TEST_F(EventsTest, TakenNamesGetTheNextNumber) {
  EXPECT_EQ(create("Gala").root, (parent_ / "Gala").string());
  EXPECT_EQ(create(" Gala").root, (parent_ / "Gala 2").string());
  put(parent_ / "Gala 3", "a file counts as taken");
  EXPECT_EQ(create("Gala").root, (parent_ / "Gala 4").string());
  // fs::exists follows links and would report this one absent, yet the name must still count as
  // taken.
  fs::create_symlink("nowhere", parent_ / "Gala 5");  // so does a dangling link
  EXPECT_EQ(create("Gala").root, (parent_ / "Gala 6").string());
  // Only the folder name is cleaned; the event keeps the name as typed.
  EXPECT_EQ(create("a:b").name, "a:b");
  EXPECT_TRUE(fs::is_directory(parent_ / "a-b"));

  auto guard = lock_library(root_);
  // Five records: Gala, Gala 2, Gala 4, Gala 6 and a:b.
  EXPECT_EQ(read_events(guard, root_).value().size(), 5u);
}

TEST_F(EventsTest, ArgumentErrorsCreateNothing) {
  put(dir_ / "file.txt", "x");
  struct Case {
    std::string name;
    std::string parent;
    std::string error;
  };
  // The name is checked before the parent: the third case has a missing parent, yet the name error
  // is the one returned.
  const Case cases[] = {
      {"   ", parent_.string(), "Name the event."},
      {"", "", "Name the event."},
      {"\xE3\x80\x80", (dir_ / "missing").string(), "Name the event."},
      {"Gala", "", "Choose a folder for the event."},
      {"Gala", (dir_ / "file.txt").string(), "Choose a folder for the event."},
      {"Gala", (dir_ / "missing").string(), "Choose a folder for the event."},
      // The system would read these as the parent folder itself.
      {"Gala", parent_.string() + std::string("\0/x", 3), "Choose a folder for the event."},
      {"Gala", parent_.string() + std::string("/\0", 2), "Choose a folder for the event."},
      // Relative: another folder from every other working folder.
      {"Gala", "shoots", "Choose a folder for the event."},
      {"Gala", "./", "Choose a folder for the event."},
  };
  // Relative parents are resolved against the working folder, so it is moved to dir_ here. EXPECT
  // rather than ASSERT inside the loop lets the restore below always run.
  const fs::path working = fs::current_path();
  fs::current_path(dir_);  // where "shoots" names a folder
  for (const Case& c : cases) {
    EXPECT_EQ(create_event_core(root_, c.name, c.parent).error(), c.error) << c.name << c.parent;
  }
  fs::current_path(working);
  EXPECT_TRUE(fs::is_empty(parent_));
  EXPECT_FALSE(fs::exists(root_ / "events.json"));
}

// Numbers run up to 1000 and no further, so a parent full of taken names returns an error instead
// of searching forever. Freeing "Gala 1000" shows that 1000 is the last number tried.
TEST_F(EventsTest, TheSearchForAFreeFolderNameEnds) {
  put(parent_ / "Gala", "taken");
  for (int n = 2; n <= 1000; ++n) put(parent_ / ("Gala " + std::to_string(n)), "taken");
  auto made = create_event_core(root_, "Gala", parent_.string());
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "Every folder name for \"Gala\" is taken in that folder. Choose another name or folder for the event.");
  EXPECT_FALSE(fs::exists(root_ / "events.json"));
  fs::remove(parent_ / "Gala 1000");
  EXPECT_EQ(create("Gala").root, (parent_ / "Gala 1000").string());
}

// A folder in the lock file's place makes the lock fail. The empty parent shows the lock is taken
// before any folder is made.
TEST_F(EventsTest, NoLockFileNoEvent) {
  fs::create_directory(root_ / "library.lock");
  EXPECT_EQ(create_event_core(root_, "Gala", parent_.string()).error(),
            "The library lock cannot be taken: Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_empty(parent_));
}

// A 300-byte name is longer than a single folder name may be. Its system error ends the search at
// once instead of the next number being tried with the same name.
TEST_F(EventsTest, NameTooLongEndsWithItsErrorInsteadOfLooping) {
  auto made = create_event_core(root_, std::string(300, 'g'), parent_.string());
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "File name too long (os error 36)");
  EXPECT_TRUE(fs::is_empty(parent_));
}

// The index is read only after the event's folders exist, so its failure leaves "event.json"
// behind. Every other core reports the same system error.
TEST_F(EventsTest, UnreadableIndexFailsAfterTheFolders) {
  fs::create_directory(root_ / "events.json");
  auto made = create_event_core(root_, "Gala", parent_.string());
  EXPECT_EQ(made.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::exists(parent_ / "Gala" / ".orbeline" / "event.json"));
  EXPECT_TRUE(fs::is_directory(root_ / "events.json"));
  EXPECT_EQ(list_events_core(root_).error(), "Is a directory (os error 21)");
  EXPECT_EQ(get_event_core(root_, "x").error(), "Is a directory (os error 21)");
  EXPECT_EQ(accept_privacy_core(root_, "x").error(), "Is a directory (os error 21)");
}

// Both creations succeed with different folders. A failure would make value() throw inside its
// thread and end the test run.
TEST_F(EventsTest, TwoThreadsCreatingOneNameGetTwoFolders) {
  std::vector<std::string> roots(2);
  std::thread a([&] { roots[0] = create_event_core(root_, "Gala", parent_.string()).value().root; });
  std::thread b([&] { roots[1] = create_event_core(root_, "Gala", parent_.string()).value().root; });
  a.join();
  b.join();
  EXPECT_NE(roots[0], roots[1]);
  EXPECT_TRUE(fs::is_directory(parent_ / "Gala"));
  EXPECT_TRUE(fs::is_directory(parent_ / "Gala 2"));
  auto guard = lock_library(root_);
  EXPECT_EQ(read_events(guard, root_).value().size(), 2u);
}

TEST_F(EventsTest, ListsNewestFirstInIndexOrderForTies) {
  // The guard is held in an optional so that it can be released before the core calls, which take
  // only root_.
  auto guard = std::make_optional(lock_library(root_));
  std::vector<EventRecord> records;
  const char* created[] = {"2024-05-06T09:00:00+00:00", "2024-05-06T10:00:00+00:00",
                           "2024-05-06T09:00:00+00:00"};
  for (int i = 0; i < 3; ++i) {
    EventRecord r;
    r.id = "e" + std::to_string(i);
    r.name = "Event";
    // These roots do not exist, so each summary counts as an empty event instead of failing.
    r.root = (dir_ / ("gone" + std::to_string(i))).string();  // no folder: an empty event
    r.created_at = created[i];
    records.push_back(r);
  }
  ASSERT_TRUE(write_events(*guard, root_, records).has_value());
  guard.reset();
  auto listed = list_events_core(root_).value();
  ASSERT_EQ(listed.size(), 3u);
  // Newest created_at first: e1 at 10:00, then e0 and e2, both at 09:00, kept in index order. Ids
  // are matched case-sensitively, so "E2" is not found.
  EXPECT_EQ(listed[0].id + listed[1].id + listed[2].id, "e1e0e2");
  EXPECT_EQ(listed[0].photo_count, 0u);
  EXPECT_EQ(get_event_core(root_, "e2").value().created_at, created[2]);
  EXPECT_EQ(get_event_core(root_, "E2").error(), "Event not found");
}

TEST_F(EventsTest, InvalidIndexFailsTheWholeListing) {
  // An id of the wrong type fails the whole listing rather than dropping one record.
  put(root_ / "events.json", "[{\"id\": 5}]");
  EXPECT_FALSE(list_events_core(root_).has_value());
}

TEST_F(EventsTest, SummaryCounts) {
  EventSummary event = create("Gala");
  fs::path folder(event.root);
  Catalog catalog = default_catalog();
  // folder_count below counts only "5" and "12", not "Unsorted" or "Rejected". Of the roster, "12"
  // and "012" name one number that has a photo, while "5" and "7" have none.
  catalog.folders = {"Unsorted", "Rejected", "5", "12"};
  catalog.roster = {"12", "012", "x", "7", " 5 "};
  catalog.recent = {"12"};
  catalog.watch_path = "/media/card";
  catalog.photos = {
      photo("a", {{"Unsorted", "a.jpg"}, {"12", "a.jpg"}}, "auto"),
      photo("b", {{"12", "b.jpg"}}, "manual"),
      photo("c", {{"Rejected", "c.jpg"}}, "rejected"),
      photo("d", {{"Unsorted", "d.jpg"}}, "Manual"),
  };
  catalog.photos[0].imported_at = "2024-05-06T09:00:00+00:00";
  catalog.photos[1].imported_at = "2024-05-06T10:00:00.5+00:00";
  catalog.photos[2].imported_at = "2024-05-06T10:00:00+00:00";
  {
    auto guard = lock_library(root_);
    ASSERT_TRUE(write_catalog(guard, folder, catalog).has_value());
  }
  EventSummary s = get_event_core(root_, event.id).value();
  EXPECT_EQ(s.photo_count, 4u);
  EXPECT_EQ(s.unsorted_count, 2u);
  EXPECT_EQ(s.auto_count, 1u);
  EXPECT_EQ(s.manual_count, 1u);
  EXPECT_EQ(s.folder_count, 2u);
  EXPECT_EQ(s.roster_filed, 1u);  // 12 once, whatever its forms; 5 and 7 have no photo
  // The import time with a half second is reported as later than the 10:00:00 one.
  EXPECT_EQ(s.last_imported_at, "2024-05-06T10:00:00.5+00:00");
  EXPECT_EQ(s.roster, catalog.roster);
  EXPECT_EQ(s.recent, catalog.recent);
  EXPECT_EQ(s.watch_path, "/media/card");

  // A catalog that does not parse counts as an empty event.
  put(folder / ".orbeline" / "catalog.json", "{");
  // The summary is still returned, and the listing still includes the event.
  s = get_event_core(root_, event.id).value();
  EXPECT_EQ(s.photo_count, 0u);
  EXPECT_EQ(s.folder_count, 0u);
  EXPECT_EQ(list_events_core(root_).value().size(), 1u);
}

// Listing the events again reads only the catalogs that changed since: an
// unchanged list costs a small part of the first (CPU time of this thread),
// and a catalog replaced by anyone shows its new figures.
TEST_F(EventsTest, ListingAgainReadsOnlyChangedCatalogs) {
  std::vector<EventSummary> events;
  for (int e = 0; e < 6; ++e) {
    events.push_back(create("Gala " + std::to_string(e)));
    Catalog catalog = default_catalog();
    // 300 photos, each with two 128-float embeddings, make every catalog large, so reading them
    // dominates the cost of the first listing.
    for (int i = 0; i < 300; ++i) {
      Photo p = photo("p" + std::to_string(i), {{"Unsorted", "x.jpg"}});
      Subject subject;
      subject.embedding.assign(128, 0.123456f);
      subject.face_embedding = std::vector<float>(128, -0.5f);
      p.subjects.push_back(std::move(subject));
      catalog.photos.push_back(std::move(p));
    }
    const auto guard = lock_library(root_);
    ASSERT_TRUE(write_catalog(guard, events.back().root, catalog).has_value());
  }
  // Measures this thread's CPU time, so other threads and waiting are not counted. Each run also
  // checks the figures: event 3 was replaced and has one photo, the rest have 300.
  const auto cpu_of_listing = [&] {
    timespec start{}, end{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    auto listed = list_events_core(root_);
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    EXPECT_TRUE(listed.has_value());
    for (const EventSummary& summary : listed.value_or(std::vector<EventSummary>{})) {
      EXPECT_EQ(summary.photo_count, summary.name == "Gala 3" ? 1u : 300u) << summary.name;
    }
    return static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
  };
  // Another process replaces one catalog: its figures are new.
  Catalog one = default_catalog();
  one.photos.push_back(photo("only", {{"Unsorted", "x.jpg"}}));
  // The catalog is replaced through write_atomic, without write_catalog or the library lock, as
  // another process would replace it.
  ASSERT_TRUE(write_atomic(fs::path(events[3].root) / ".orbeline" / "catalog.json", *to_pretty_json(one)).has_value());
  const double first = cpu_of_listing();
  double again = 1e9;
  // The fastest of three further listings must cost under a fifth of the first.
  for (int run = 0; run < 3; ++run) again = std::min(again, cpu_of_listing());
  EXPECT_LT(again, 0.2 * first) << "first listing " << first << " s";
}

TEST_F(EventsTest, AcceptPrivacy) {
  EventSummary event = create("Gala");
  EventSummary other = create("Other");
  ASSERT_TRUE(accept_privacy_core(root_, event.id).has_value());
  // Accepting a second time succeeds as well.
  ASSERT_TRUE(accept_privacy_core(root_, event.id).has_value());
  EXPECT_TRUE(get_event_core(root_, event.id).value().privacy_accepted);
  EXPECT_FALSE(get_event_core(root_, other.id).value().privacy_accepted);
  EXPECT_NE(get(fs::path(event.root) / ".orbeline" / "event.json").find("true"), std::string::npos);
  EXPECT_EQ(accept_privacy_core(root_, "missing").error(), "Event not found");

  // An event whose folder is gone (its drive unplugged) is not made again
  // to hold "event.json", and the index is left as it was.
  fs::remove_all(other.root);
  // The error names the missing folder, the folder is not made again, and the index keeps
  // privacy_accepted false.
  EXPECT_EQ(accept_privacy_core(root_, other.id).error(), missing_event_folder_text(other.root));
  EXPECT_FALSE(fs::exists(other.root));
  EXPECT_FALSE(get_event_core(root_, other.id).value().privacy_accepted);
  EXPECT_EQ(list_events_core(root_).value().size(), 2u);
}

TEST_F(EventsTest, FailedEventFileKeepsTheIndex) {
  EventSummary event = create("Gala");
  fs::path event_file = fs::path(event.root) / ".orbeline" / "event.json";
  fs::remove(event_file);
  // A non-empty folder now stands where "event.json" was, so writing the event file fails with the
  // system's "Is a directory".
  fs::create_directories(event_file / "x");
  EXPECT_EQ(accept_privacy_core(root_, event.id).error(), "Is a directory (os error 21)");
  // The failed event file write leaves the index's privacy_accepted false.
  EXPECT_FALSE(get_event_core(root_, event.id).value().privacy_accepted);
}

}  // namespace
}  // namespace corvanta
