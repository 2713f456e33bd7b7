/*
 * Tests the library store's file layer. write_atomic writes a temporary file beside the target,
 * named by temporary_path, and renames it over the target. The readers and writers for the events
 * index, catalog, gallery and event file are built on it, and they report failures as the system
 * message followed by "(os error N)". Each of them takes a guard from lock_library. The guard
 * serialises threads and keeps library.lock in the data root locked against other processes.
 * Writers refuse when that lock file could not be taken; readers still work. StoreTest gives each
 * test a fresh data root and event folder.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "library/store.hpp"
#include "library_fixture.hpp"

namespace corvanta {
namespace {

using testing_support::photo;
namespace fs = std::filesystem;

// root_ is the data root, which holds the events index and the lock file. event_ is one event
// folder. Both exist before each test body runs.
class StoreTest : public testing_support::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    root_ = dir_ / "data";
    event_ = dir_ / "event";
    fs::create_directories(root_);
    fs::create_directories(event_);
  }
  // Builds an event record with a fixed name and creation time. The root defaults to a path that
  // is never created, because the index stores it only as text.
  EventRecord record(std::string id, std::string root = "/nowhere") {
    EventRecord r;
    r.id = std::move(id);
    r.name = "Spring Gala";
    r.root = std::move(root);
    r.created_at = "2024-05-06T09:00:00+00:00";
    return r;
  }
  fs::path root_;
  fs::path event_;
};

// The target's last extension is swapped for .tmp, or .tmp is appended when there is none. So
// "a.b.json" keeps "a.b", and ".hidden" counts as having no extension and becomes ".hidden.tmp".
TEST_F(StoreTest, TemporaryPathReplacesTheExtension) {
  struct Case {
    fs::path target;
    fs::path temp;
  };
  const Case cases[] = {
      {"/d/catalog.json", "/d/catalog.tmp"}, {"/d/events.json", "/d/events.tmp"},
      {"/d/name", "/d/name.tmp"},            {"/d/a.b.json", "/d/a.b.tmp"},
      {"/d/.hidden", "/d/.hidden.tmp"},
  };
  for (const Case& c : cases) EXPECT_EQ(temporary_path(c.target), c.temp) << c.target;
}

// write_atomic never creates a missing parent folder, so a path on an unplugged drive fails with
// ENOENT instead of leaving folders behind. Once the folder exists, writes that grow, shrink or
// empty the file each land whole.
TEST_F(StoreTest, AtomicWriteMakesNoFolderAndLeavesNoTemporaryFile) {
  // A folder that is not there (a drive unplugged under it) is not made.
  fs::path target = dir_ / "new" / "folder" / "catalog.json";
  EXPECT_EQ(write_atomic(target, "first").error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir_ / "new"));
  fs::create_directories(target.parent_path());
  ASSERT_TRUE(write_atomic(target, "first").has_value());
  EXPECT_EQ(get(target), "first");
  ASSERT_TRUE(write_atomic(target, "second, longer").has_value());
  EXPECT_EQ(get(target), "second, longer");
  ASSERT_TRUE(write_atomic(target, "").has_value());
  EXPECT_EQ(get(target), "");
  // After a successful rename, no file with the temporary name is left beside the target.
  EXPECT_FALSE(fs::exists(dir_ / "new" / "folder" / "catalog.tmp"));
}

// A folder at the target makes the rename fail with EISDIR, and that folder survives. The
// temporary file is left holding the new content. The next write, once the folder is gone, reuses
// the temporary name and consumes it.
TEST_F(StoreTest, FailedRenameKeepsTheTargetAndTheNextWriteSucceeds) {
  fs::path target = event_ / "catalog.json";
  fs::create_directories(target / "inside");  // a folder where the file is expected
  auto failed = write_atomic(target, "new content");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(get(event_ / "catalog.tmp"), "new content");

  fs::remove_all(target);
  ASSERT_TRUE(write_atomic(target, "next").has_value());
  EXPECT_EQ(get(target), "next");
  EXPECT_FALSE(fs::exists(event_ / "catalog.tmp"));
}

// A stale catalog.tmp that is a symlink or a hard link must be replaced, not opened and written
// through. Otherwise outside.txt or hard.txt would receive the catalog text. Here both keep their
// bytes while the target gets the new text.
TEST_F(StoreTest, LeftOverTemporaryFileIsNeverWrittenThrough) {
  fs::path target = event_ / "catalog.json";
  put(dir_ / "outside.txt", "outside");
  put(dir_ / "hard.txt", "hard");
  fs::create_symlink(dir_ / "outside.txt", event_ / "catalog.tmp");
  ASSERT_TRUE(write_atomic(target, "catalog").has_value());
  EXPECT_EQ(get(dir_ / "outside.txt"), "outside");
  EXPECT_EQ(get(target), "catalog");

  fs::create_hard_link(dir_ / "hard.txt", event_ / "catalog.tmp");
  ASSERT_TRUE(write_atomic(target, "catalog 2").has_value());
  EXPECT_EQ(get(dir_ / "hard.txt"), "hard");
  EXPECT_EQ(get(target), "catalog 2");
}

// Mounts a small tmpfs at mount_ and skips where mounting is not allowed. A 256 KiB write fails
// with ENOSPC, and the old target keeps its bytes.
TEST_F(StoreTest, FullDiskLeavesTheTargetAsItWas) {
  if (!tiny_disk(64)) GTEST_SKIP() << "tmpfs cannot be mounted here";
  fs::path target = mount_ / "catalog.json";
  ASSERT_TRUE(write_atomic(target, "old catalog").has_value());
  auto failed = write_atomic(target, std::string(256 * 1024, 'x'));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "No space left on device (os error 28)");
  EXPECT_EQ(get(target), "old catalog");
  // The partial temporary file is deleted, which is why the small write right after still fits.
  EXPECT_FALSE(fs::exists(mount_ / "catalog.tmp"));  // the partial file freed its space
  EXPECT_TRUE(write_atomic(target, "fits").has_value());
}

// A missing events index reads as empty and is not created, so find_event reports "Event not
// found". An empty file is a parse failure, not an empty list.
TEST_F(StoreTest, EventsIndexMissingUnreadableOrInvalid) {
  auto guard = lock_library(root_);
  EXPECT_TRUE(read_events(guard, root_).value().empty());
  EXPECT_FALSE(fs::exists(root_ / "events.json"));  // reading creates nothing
  EXPECT_EQ(find_event(guard, root_, "x").error(), "Event not found");

  put(root_ / "events.json", "");
  EXPECT_FALSE(read_events(guard, root_).has_value());  // not an empty index

  fs::remove(root_ / "events.json");
  fs::create_directory(root_ / "events.json");
  // A folder at the index path gives the OS error, and find_event passes that error on instead of
  // claiming the event is absent.
  EXPECT_EQ(read_events(guard, root_).error(), "Is a directory (os error 21)");
  EXPECT_EQ(find_event(guard, root_, "x").error(), "Is a directory (os error 21)");
  // ... and nothing replaces the index it could not read.
  fs::remove(root_ / "events.json");
  // A symlink named events.json that points to itself makes the open fail with ELOOP.
  fs::create_symlink("events.json", root_ / "events.json");
  EXPECT_EQ(read_events(guard, root_).error(), "Too many levels of symbolic links (os error 40)");
}

// Ids match byte for byte, with no case folding or trimming. When two records share an id, the
// first in index order is returned, and all three records stay stored.
TEST_F(StoreTest, FindEventComparesIdsByteForByte) {
  auto guard = lock_library(root_);
  std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  EventRecord first = record(id, "/first");
  EventRecord second = record(id, "/second");
  ASSERT_TRUE(write_events(guard, root_, {record("other"), first, second}).has_value());
  EXPECT_EQ(find_event(guard, root_, id).value().root, "/first");
  EXPECT_EQ(find_event(guard, root_, "0F8FAD5B-D9CB-469F-A165-70867728950E").error(), "Event not found");
  EXPECT_EQ(find_event(guard, root_, " " + id).error(), "Event not found");
  EXPECT_EQ(read_events(guard, root_).value().size(), 3u);
}

// A missing catalog reads as default_catalog: the single folder "Unsorted" and no photos. Reading
// it creates no hidden folder.
TEST_F(StoreTest, CatalogDefaultsAndErrors) {
  auto guard = lock_library(root_);
  Catalog missing = read_catalog(guard, event_).value();
  EXPECT_EQ(missing.folders, std::vector<std::string>{"Unsorted"});
  EXPECT_TRUE(missing.photos.empty());
  EXPECT_FALSE(fs::exists(event_ / ".orbeline"));

  put(event_ / ".orbeline" / "catalog.json", "{}");
  // "{}" parses with absent fields left empty, so folders is empty rather than defaulted. A field
  // of the wrong type, as in the next case, fails the read.
  EXPECT_TRUE(read_catalog(guard, event_).value().folders.empty());

  put(event_ / ".orbeline" / "catalog.json", "{\"photos\": 3}");
  EXPECT_FALSE(read_catalog(guard, event_).has_value());

  fs::remove(event_ / ".orbeline" / "catalog.json");
  fs::create_directory(event_ / ".orbeline" / "catalog.json");
  EXPECT_EQ(read_catalog(guard, event_).error(), "Is a directory (os error 21)");

  Catalog catalog = default_catalog();
  catalog.photos.push_back(photo("p1", {{"Unsorted", "a.jpg"}}));
  // An event folder that is gone (its drive unplugged) is not made again.
  const fs::path gone = dir_ / "gone" / "event";
  // When the event folder itself is missing, write_catalog creates nothing above it and answers
  // missing_event_folder_text for that path.
  EXPECT_EQ(write_catalog(guard, gone, catalog).error(), missing_event_folder_text(gone));
  EXPECT_FALSE(fs::exists(dir_ / "gone"));
  // Only its hidden folder is, when the event has none yet.
  const fs::path other = dir_ / "older" / "event";
  fs::create_directories(other);
  ASSERT_TRUE(write_catalog(guard, other, catalog).has_value());
  Catalog back = read_catalog(guard, other).value();
  ASSERT_EQ(back.photos.size(), 1u);
  EXPECT_EQ(back.photos[0].copies.at("Unsorted"), "a.jpg");
  EXPECT_FALSE(fs::exists(other / ".orbeline" / "catalog.tmp"));
}

// Unlike the catalog and events readers, the gallery reader answers an empty gallery for a missing
// or unparsable file. Only a file that cannot be read at all, here a folder, is an error.
TEST_F(StoreTest, GalleryReadsEmptyUnlessItCannotBeRead) {
  auto guard = lock_library(root_);
  EXPECT_TRUE(read_gallery(guard, event_).value().numbers.empty());
  put(event_ / ".orbeline" / "gallery.json", "not json");
  EXPECT_TRUE(read_gallery(guard, event_).value().numbers.empty());

  Gallery gallery;
  gallery.numbers["12"].push_back(Sample{{0.5f, 0.25f}, std::nullopt});
  ASSERT_TRUE(write_gallery(guard, event_, gallery).has_value());
  EXPECT_EQ(read_gallery(guard, event_).value().numbers.at("12")[0].embedding,
            (std::vector<float>{0.5f, 0.25f}));

  fs::remove(event_ / ".orbeline" / "gallery.json");
  fs::create_directory(event_ / ".orbeline" / "gallery.json");
  EXPECT_EQ(read_gallery(guard, event_).error(), "Is a directory (os error 21)");
}

TEST_F(StoreTest, EventFileIsWritten) {
  auto guard = lock_library(root_);
  ASSERT_TRUE(write_event_file(guard, event_, record("e1", event_.string())).has_value());
  EXPECT_NE(get(event_ / ".orbeline" / "event.json").find("\"e1\""), std::string::npos);
}

// Four threads each take the guard 20 times. inside counts the current holders, so a fetch_add
// that sees a nonzero count means two guards were held at once. The sleep widens the window in
// which such an overlap would show.
TEST_F(StoreTest, LockSerialisesThreads) {
  std::atomic<int> inside{0};
  std::atomic<int> overlap{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        auto guard = lock_library(root_);
        if (inside.fetch_add(1) != 0) overlap.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(overlap.load(), 0);
}

// probe is a separate open file description, so its flock conflicts with the guard's lock even
// within one process. The non-blocking attempt fails with EWOULDBLOCK while the guard lives, and
// succeeds once the guard is destroyed.
TEST_F(StoreTest, LockHoldsTheLockFileForOtherProcesses) {
  int probe = ::open((root_ / "library.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(probe, 0);
  {
    auto guard = lock_library(root_);
    EXPECT_EQ(guard.lock_file_error(), "");
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);  // another open file description waits
    EXPECT_EQ(errno, EWOULDBLOCK);
  }
  EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0);
  ::close(probe);
}

// A folder at library.lock makes opening the lock file fail. lock_library still returns a guard,
// but one that carries the error text. Every writer then answers exactly that text and writes
// nothing.
TEST_F(StoreTest, WritersRefuseWithoutTheLockFile) {
  fs::create_directory(root_ / "library.lock");  // the lock file cannot be opened
  auto guard = lock_library(root_);
  EXPECT_EQ(guard.lock_file_error(),
            "The library lock cannot be taken: Is a directory (os error 21)");
  EXPECT_EQ(write_catalog(guard, event_, default_catalog()).error(), guard.lock_file_error());
  EXPECT_EQ(write_events(guard, root_, {}).error(), guard.lock_file_error());
  EXPECT_FALSE(fs::exists(event_ / ".orbeline" / "catalog.json"));
  EXPECT_TRUE(read_events(guard, root_).has_value());  // reading is still fine
}

// Two forked children each do 25 read-modify-write cycles under the guard. If the lock did not
// cover the whole span from read to write, one child could overwrite the other's added photo, and
// the final count would fall below 50. Exit codes 2 and 3 mark a failed read or write; _exit skips
// the atexit handlers in the child.
TEST_F(StoreTest, TwoProcessesWritingOneCatalogLoseNothing) {
  {
    auto guard = lock_library(root_);
    ASSERT_TRUE(write_catalog(guard, event_, default_catalog()).has_value());
  }
  constexpr int kPerProcess = 25;
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < kPerProcess; ++i) {
        auto guard = lock_library(root_);
        auto catalog = read_catalog(guard, event_);
        if (!catalog) ::_exit(2);
        catalog->photos.push_back(photo(std::to_string(c) + "-" + std::to_string(i), {}));
        if (!write_catalog(guard, event_, *catalog)) ::_exit(3);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  auto guard = lock_library(root_);
  EXPECT_EQ(read_catalog(guard, event_).value().photos.size(), 2u * kPerProcess);
}

// With no argument, lock_library finds the data root below XDG_DATA_HOME and creates the lock file
// in an application folder there.
TEST_F(StoreTest, DefaultLockUsesTheDataRoot) {
  ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  {
    auto guard = lock_library();
    EXPECT_EQ(guard.lock_file_error(), "");
  }
  EXPECT_TRUE(fs::is_regular_file(dir_ / "Tarnwick" / "library.lock"));
}

// An empty path is refused as a data root: the guard carries an error, and reads and writes fail.
// No events.json appears in the current directory, where an empty root's relative file name would
// point.
TEST_F(StoreTest, EmptyDataRootIsRefused) {
  auto guard = lock_library(fs::path());
  EXPECT_FALSE(guard.lock_file_error().empty());
  EXPECT_FALSE(read_events(guard, fs::path()).has_value());
  EXPECT_FALSE(write_events(guard, fs::path(), {}).has_value());
  EXPECT_FALSE(fs::exists("events.json"));
}

}  // namespace
}  // namespace corvanta
