// Two programs with different data roots (or accounts) that list the same
// event folder: each one's library lock keeps only its own operations
// apart, so the event's own lock must keep their filings from interleaving,
// and a program that cannot have it must change nothing in the event, and
// wait for it only briefly and never while it holds its library lock.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "event_fixture.hpp"
#include "library_fixture.hpp"
#include "library/events.hpp"
#include "library/filing.hpp"
#include "library/manual_filing.hpp"
#include "library/views.hpp"
#include "support/held_elsewhere.hpp"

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

using test_support::HeldElsewhere;

// What a filing of another program (still running, or killed) left in the
// event: its copy of photo "a" in 12, noted in the journal, not yet in the
// catalog.
void leave_a_filing_under_way(EventFixture& event) {
  Catalog catalog = default_catalog();
  catalog.photos.push_back(event.photo("a", "a.jpg"));
  event.save(catalog);
  testing::write_bytes(event.root / "12" / "a.jpg", "bytes of a");
  using namespace std::string_literals;
  testing::write_bytes(filing_journal_path(event.root), "+12/a.jpg\0"s + "12/a.jpg\0"s);
}

template <class T>
bool ready_within(std::future<T>& future, std::chrono::milliseconds limit) {
  return future.wait_for(limit) == std::future_status::ready;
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

TEST(EventLock, AListingReadsEveryEventWithoutWaitingForAny) {
  EventFixture event;
  const fs::path shoots = event.dir / "shoots";
  fs::create_directories(shoots);
  auto second = create_event_core(event.data_root, "Second", shoots.string());
  ASSERT_TRUE(second.has_value()) << second.error();

  // Other programs hold both events until they are told to stop.
  HeldElsewhere first_holder(event.root / ".orbeline" / kEventLockFileName);
  HeldElsewhere second_holder(fs::path(second->root) / ".orbeline" / kEventLockFileName);
  ASSERT_TRUE(first_holder.held() && second_holder.held());

  auto listing = std::async(std::launch::async, [&] { return list_events_core(event.data_root); });
  const bool ended = ready_within(listing, std::chrono::milliseconds(20000));
  first_holder.release();
  second_holder.release();
  ASSERT_TRUE(ended) << "the listing waited for an event";
  auto listed = listing.get();
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(listed->size(), 2u);
}

TEST(EventLock, AnEventLockThatCannotBeTakenMendsAndDeletesNothing) {
  struct Case {
    const char* what;
    void (*make)(const fs::path& lock_file);
    const char* write_error;
  };
  const Case cases[] = {
      {"event.lock is a folder", [](const fs::path& lock) { fs::create_directories(lock); },
       "The event's lock cannot be taken: Is a directory (os error 21)"},
      {"event.lock is a dangling link", [](const fs::path& lock) { fs::create_symlink("gone", lock); },
       "The event's lock cannot be taken: Too many levels of symbolic links (os error 40)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventFixture event;
    leave_a_filing_under_way(event);
    const fs::path lock = event.root / ".orbeline" / "event.lock";
    fs::remove(lock);
    c.make(lock);
    const std::string catalog_before = event.catalog_bytes();

    auto listed = list_events_core(event.data_root);
    ASSERT_TRUE(listed.has_value()) << listed.error();
    auto photos = list_photos_core(event.data_root, event.event_id, "Unsorted");
    ASSERT_TRUE(photos.has_value()) << photos.error();
    EXPECT_EQ(photos->size(), 1u);
    EXPECT_EQ(testing::read_bytes(event.root / "12" / "a.jpg"), "bytes of a");
    EXPECT_TRUE(fs::exists(filing_journal_path(event.root)));

    auto filed = file_photos_core(event.data_root, event.event_id, {"a"}, "7");
    ASSERT_FALSE(filed.has_value());
    EXPECT_EQ(filed.error(), c.write_error);
    EXPECT_EQ(testing::read_bytes(event.root / "12" / "a.jpg"), "bytes of a");
    EXPECT_FALSE(fs::exists(event.root / "7" / "a.jpg"));
    EXPECT_TRUE(fs::exists(filing_journal_path(event.root)));
    EXPECT_EQ(event.catalog_bytes(), catalog_before);
  }
}

// Another program holds event One (a long import, a stopped process): this
// one lists, reads and writes every other event meanwhile, reads One without
// mending anything in it, and gives up a write to One after a short wait.
TEST(EventLock, AnEventHeldElsewhereHoldsUpOnlyWritesToThatEvent) {
  EventFixture event;  // "Spring Gala", listed first
  leave_a_filing_under_way(event);
  const fs::path shoots = event.dir / "shoots";
  fs::create_directories(shoots);
  auto second = create_event_core(event.data_root, "Second", shoots.string());
  ASSERT_TRUE(second.has_value()) << second.error();
  {
    testing::write_bytes(fs::path(second->root) / "Unsorted" / "b.jpg", "bytes of b");
    Catalog catalog = default_catalog();
    catalog.photos.push_back(testing_support::photo("b", {{"Unsorted", "b.jpg"}}));
    auto guard = lock_library(event.data_root);
    ASSERT_TRUE(write_catalog(guard, second->root, catalog).has_value());
  }
  using std::chrono::milliseconds;
  using Clock = std::chrono::steady_clock;
  struct WaitSet {
    EventLockWait before = event_lock_wait();
    ~WaitSet() { set_event_lock_wait(before); }
  } restore;
  set_event_lock_wait({milliseconds(300), milliseconds(5)});

  HeldElsewhere holder(event.root / ".orbeline" / kEventLockFileName);
  ASSERT_TRUE(holder.held());
  // Every step below answers long before this unless it waits for the holder.
  const milliseconds answer(5000);

  auto listing = std::async(std::launch::async, [&] { return list_events_core(event.data_root); });
  if (!ready_within(listing, answer)) {
    ADD_FAILURE() << "list_events waited for the event held elsewhere";
    holder.release();
  }
  auto listed = listing.get();
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(listed->size(), 2u);

  auto reading = std::async(std::launch::async,
                            [&] { return list_photos_core(event.data_root, event.event_id, "Unsorted"); });
  if (!ready_within(reading, answer)) {
    ADD_FAILURE() << "list_photos waited for the event held elsewhere";
    holder.release();
  }
  EXPECT_TRUE(reading.get().has_value());
  EXPECT_EQ(testing::read_bytes(event.root / "12" / "a.jpg"), "bytes of a") << "mended without the lock";

  auto other = std::async(std::launch::async, [&] { return file_photos_core(event.data_root, second->id, {"b"}, "5"); });
  if (!ready_within(other, answer)) {
    ADD_FAILURE() << "a filing into another event waited for the event held elsewhere";
    holder.release();
  }
  auto filed_other = other.get();
  EXPECT_TRUE(filed_other.has_value()) << filed_other.error();

  const auto start = Clock::now();
  auto held = std::async(std::launch::async, [&] { return file_photos_core(event.data_root, event.event_id, {"a"}, "7"); });
  if (!ready_within(held, answer)) {
    ADD_FAILURE() << "a filing into the event held elsewhere waited without end";
    holder.release();
  }
  auto refused = held.get();
  EXPECT_GE(Clock::now() - start, milliseconds(300));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kEventBusyText);
  EXPECT_FALSE(fs::exists(event.root / "7" / "a.jpg"));
  EXPECT_EQ(testing::read_bytes(event.root / "12" / "a.jpg"), "bytes of a");

  // While a write to One waits, this program's library lock is free: a
  // filing into the other event answers meanwhile, while that write is
  // still waiting (its wait far longer than any answer takes).
  set_event_lock_wait({milliseconds(600000), milliseconds(5)});
  auto waiting = std::async(std::launch::async, [&] { return file_photos_core(event.data_root, event.event_id, {"a"}, "7"); });
  // Time for the write to get into its wait; were it slower, the filing
  // below would only come first, and the test hold all the same.
  std::this_thread::sleep_for(milliseconds(100));
  auto beside = std::async(std::launch::async, [&] { return file_photos_core(event.data_root, second->id, {"b"}, "6"); });
  if (!ready_within(beside, answer * 12)) {
    ADD_FAILURE() << "a filing into another event waited for the library lock";
    holder.release();
  }
  auto filed_beside = beside.get();
  EXPECT_TRUE(filed_beside.has_value()) << filed_beside.error();
  EXPECT_EQ(waiting.wait_for(milliseconds(0)), std::future_status::timeout) << "the write to One gave up";

  // Once the other program lets go, the waiting write takes the lock and
  // finishes what that program left.
  holder.release();
  if (!ready_within(waiting, answer * 12)) ADD_FAILURE() << "the write to One waited on once the lock was free";
  auto filed = waiting.get();
  ASSERT_TRUE(filed.has_value()) << filed.error();
  // Once this program holds the lock it finishes what the other one left.
  EXPECT_FALSE(fs::exists(event.root / "12" / "a.jpg"));
  EXPECT_TRUE(fs::exists(event.root / "7" / "a.jpg"));
}

// A program of the same data root that holds an event's lock, as one does
// while it waits for the disk with the library lock let go: a child
// process whose hold bears the data root's mark, until `release`.
class HeldByFellow {
 public:
  HeldByFellow(const fs::path& root, std::uint64_t mark) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(stop_) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      EventLocks locks;
      locks.mark_holds(mark);
      auto held = locks.try_hold(root, false);
      char byte = held && *held == EventLockState::held ? 1 : 0;
      (void)!::write(ready[1], &byte, 1);
      (void)!::read(stop_[0], &byte, 1);
      ::_exit(0);
    }
    char byte = 0;
    held_ = child_ > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 1;
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~HeldByFellow() { release(); }
  bool held() const { return held_; }
  void release() {
    if (child_ <= 0) return;
    char byte = 0;
    (void)!::write(stop_[1], &byte, 1);
    ::waitpid(child_, nullptr, 0);
    child_ = -1;
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

 private:
  pid_t child_ = -1;
  int stop_[2] = {-1, -1};
  bool held_ = false;
};

// An event's lock that an operation of this program, or of another program
// of the same data root, holds (one that waits for the disk with the
// library lock let go) is waited for to that operation's end however long
// it takes, as the library lock would be. Another data root's hold is
// given up on after the short wait; a try never waits.
TEST(EventLock, ThisDataRootsHoldIsWaitedForToItsEndAnotherProgramsBriefly) {
  EventFixture event;
  using std::chrono::milliseconds;
  struct WaitSet {
    EventLockWait before = event_lock_wait();
    ~WaitSet() { set_event_lock_wait(before); }
  } restore;
  set_event_lock_wait({milliseconds(50), milliseconds(5)});
  const fs::path lock_file = event.root / ".orbeline" / kEventLockFileName;
  // Every attempt answers long before this unless it waits for the holder.
  const milliseconds answer(20000);
  std::uint64_t mark = 0;
  {
    FileHandle library(::open((event.data_root / "library.lock").c_str(), O_RDONLY | O_CLOEXEC));
    mark = data_root_mark(library.get());
  }
  ASSERT_NE(mark, 0u);

  enum class Holder { nobody, this_program, same_data_root, another_program };
  struct Case {
    const char* what;
    Holder holder;
    bool waits;                  // an attempt that may wait (else a try)
    bool waits_for_the_holder;   // it is still waiting well past the short wait
    EventLockState answer;       // what it gets (once the holder let go, when it waits for it)
  };
  const Case cases[] = {
      {"free", Holder::nobody, true, false, EventLockState::held},
      {"held here, waited for", Holder::this_program, true, true, EventLockState::held},
      {"held here, tried", Holder::this_program, false, false, EventLockState::busy},
      {"held by a program of this data root, waited for", Holder::same_data_root, true, true, EventLockState::held},
      {"held by a program of this data root, tried", Holder::same_data_root, false, false, EventLockState::busy},
      {"held by another program, waited for", Holder::another_program, true, false, EventLockState::busy},
      {"held by another program, tried", Holder::another_program, false, false, EventLockState::busy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventLocks here;
    std::optional<HeldElsewhere> elsewhere;
    std::optional<HeldByFellow> fellow;
    if (c.holder == Holder::this_program) {
      auto held = here.try_hold(event.root, false);
      ASSERT_TRUE(held && *held == EventLockState::held);
    }
    if (c.holder == Holder::same_data_root) {
      fellow.emplace(event.root, mark);
      ASSERT_TRUE(fellow->held());
    }
    if (c.holder == Holder::another_program) {
      elsewhere.emplace(lock_file);
      ASSERT_TRUE(elsewhere->held());
    }
    auto attempt = std::async(std::launch::async, [&] {
      EventLocks mine;
      mine.mark_holds(mark);
      auto state = c.waits ? mine.hold(event.root, false, event_lock_wait()) : mine.try_hold(event.root, false);
      return state ? *state : EventLockState::absent;
    });
    if (c.waits_for_the_holder) {
      EXPECT_EQ(attempt.wait_for(event_lock_wait().limit * 10), std::future_status::timeout)
          << "gave up on a hold of this data root";
      here.release();
      fellow.reset();
    }
    if (!ready_within(attempt, answer)) {
      ADD_FAILURE() << "waited without end";
      here.release();
      fellow.reset();
      elsewhere.reset();
    }
    EXPECT_EQ(attempt.get(), c.answer);
  }
}

}  // namespace
}  // namespace corvanta
