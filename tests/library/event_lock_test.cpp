// Two programs with different data roots that list the same event folder:
// each one's library lock keeps only its own operations apart, so the
// event's own lock must keep their filings from interleaving.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "event_fixture.hpp"
#include "library/events.hpp"
#include "library/filing.hpp"
#include "library/manual_filing.hpp"

namespace corvanta {
namespace {

namespace fs = std::filesystem;
using testing::EventFixture;

// Files random photos into random folders and undoes, until the time is up.
// Failures ("Nothing to undo.", say) are part of the game; only a crash ends
// the child early.
[[noreturn]] void shuffle_photos(const fs::path& data_root, const std::string& event_id, unsigned seed,
                                 std::chrono::milliseconds length) {
  std::mt19937 random(seed);
  const char* folders[] = {"5", "7", "12", "Rejected", "Unsorted"};
  const auto end = std::chrono::steady_clock::now() + length;
  while (std::chrono::steady_clock::now() < end) {
    if (random() % 4 == 0) {
      (void)undo_last_core(data_root, event_id);
      continue;
    }
    std::vector<std::string> ids;
    for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n) ids.push_back("p" + std::to_string(random() % 12));
    (void)file_photos_core(data_root, event_id, ids, folders[random() % 5]);
  }
  ::_exit(0);
}

TEST(EventLock, TwoDataRootsOnOneEventLoseNoPhoto) {
  EventFixture event;
  Catalog catalog = default_catalog();
  for (int i = 0; i < 12; ++i) {
    Photo photo = event.photo("p" + std::to_string(i), "IMG_" + std::to_string(1000 + i) + ".JPG");
    photo.source_path.clear();  // the card is gone: the event's copies are all there is
    catalog.photos.push_back(photo);
  }
  event.save(catalog);
  // A second data root whose index lists the same event folder.
  const fs::path other_root = event.dir / "other-data";
  fs::create_directories(other_root);
  fs::copy_file(events_path(event.data_root), events_path(other_root));

  const std::chrono::milliseconds length(1500);
  std::vector<pid_t> children;
  const fs::path roots[] = {event.data_root, other_root};
  for (unsigned i = 0; i < 2; ++i) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) shuffle_photos(roots[i], event.event_id, 7 + i, length);
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // Every photo is still there, each recorded copy is a file, and no folder
  // holds a file that the catalog does not record.
  const Catalog after = event.load();
  ASSERT_EQ(after.photos.size(), 12u);
  std::set<std::string> recorded;
  for (const Photo& photo : after.photos) {
    EXPECT_FALSE(photo.copies.empty()) << photo.id;
    for (const auto& [folder, stored] : photo.copies) {
      EXPECT_TRUE(copy_exists(event.root, folder, stored)) << photo.id << " in " << folder << "/" << stored;
      recorded.insert(folder + "/" + stored);
    }
  }
  for (const std::string& file : event.event_files()) EXPECT_TRUE(recorded.contains(file)) << file;
}

TEST(EventLock, OnlyTheFirstEventOfAnOperationIsWaitedFor) {
  EventFixture event;
  const fs::path shoots = event.dir / "shoots";
  fs::create_directories(shoots);
  auto second = create_event_core(event.data_root, "Second", shoots.string());
  ASSERT_TRUE(second.has_value()) << second.error();

  // Another program holds the second event until it is told to stop.
  int ready[2];
  int stop[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(stop), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const LibraryGuard guard = lock_library(event.dir / "other-data");
    (void)read_catalog(guard, second->root);
    char byte = 1;
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(stop[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  // Listing reads both events: it locks the first and reads the second
  // without its lock instead of waiting while it holds the first.
  auto listing = std::async(std::launch::async, [&] { return list_events_core(event.data_root); });
  const bool ended = listing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  (void)!::write(stop[1], &byte, 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (int fd : {ready[0], ready[1], stop[0], stop[1]}) ::close(fd);
  ASSERT_TRUE(ended) << "the listing waited for the second event";
  auto listed = listing.get();
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(listed->size(), 2u);
}

}  // namespace
}  // namespace corvanta
