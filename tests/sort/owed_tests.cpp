// The sorts owed to events: what marks an event, what a sort the page asks
// for by itself may start, and that it never resumes a paused sort.

#include "sort/owed.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "library/events.hpp"
#include "sort/session.hpp"
#include "sort_fixture.hpp"

namespace corvanta::sort_test {
namespace {

using test::json_quote;

std::string wait_reply(const fs::path& reading, const fs::path& latch) {
  return R"({"paths":{"IMG_2.jpg":{"touch":)" + json_quote(reading.string()) + R"(,"wait_for":)" +
         json_quote(latch.string()) + "}}}";
}

bool owed(const fs::path& data_root, const std::string& id) { return is_sort_owed(data_root, id); }

// How often the file lists the event: all that a close or a kill leaves of
// the marks (-1 when it is there but not a list of ids).
int listed(const fs::path& data_root, const std::string& id) {
  std::error_code ec;
  if (!fs::is_regular_file(sorts_owed_path(data_root), ec)) return 0;
  auto ids = parse_json<std::vector<std::string>>(read_bytes(sorts_owed_path(data_root)));
  return ids ? static_cast<int>(std::ranges::count(*ids, id)) : -1;
}

// An import's summary that brought one photo in.
ImportSummary one_brought_in() {
  ImportSummary brought;
  brought.imported = 1;
  return brought;
}

class OwedSort : public SortTest {
 protected:
  void add_five() {
    for (int i = 1; i <= 5; ++i) {
      add_photo("p" + std::to_string(i), "IMG_" + std::to_string(i) + ".jpg",
                "2026:05:01 10:00:0" + std::to_string(i));
    }
  }

  // This event's sort of five photos, paused by the user while photo 2 is
  // read: it waits before photo 3.
  void start_and_pause() {
    add_five();
    fake_.set_scenario(wait_reply(reading_, latch_));
    ASSERT_TRUE(start_sort(state_, data_root_, event_id_, settings()).has_value());
    ASSERT_TRUE(wait_for_file(reading_));
    pause_sort(state_);
    write_bytes(latch_, "");
    ASSERT_TRUE(log_.wait_for([](const SortProgress& p) { return p.paused; }, 3));
  }

  fs::path reading_ = fake_.path("reading-2");
  fs::path latch_ = fake_.path("latch");
};

TEST_F(OwedSort, WhatAnImportMarks) {
  struct Case {
    const char* name;
    std::expected<ImportSummary, std::string> result;
    bool marked;
  };
  ImportSummary nothing;
  nothing.skipped = 3;
  ImportSummary brought;
  brought.imported = 2;
  ImportSummary completed;
  completed.completed = 1;
  const Case cases[] = {
      {"nothing new", nothing, false},
      {"photos brought in", brought, true},
      {"a photo completed", completed, true},
      {"a failed import", std::unexpected(std::string("No space left on device")), false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(clear_sort_owed(data_root_, event_id_).has_value());
    const auto passed = owing_sort(data_root_, event_id_, c.result);
    EXPECT_EQ(passed.has_value(), c.result.has_value()) << c.name;
    EXPECT_EQ(owed(data_root_, event_id_), c.marked) << c.name;
  }
  // Marks of two events, each cleared alone; the last one removes the file.
  const std::string other = other_event("Other", true);
  ASSERT_TRUE(mark_sort_owed(data_root_, event_id_).has_value());
  ASSERT_TRUE(mark_sort_owed(data_root_, other).has_value());
  ASSERT_TRUE(mark_sort_owed(data_root_, other).has_value());
  ASSERT_TRUE(clear_sort_owed(data_root_, event_id_).has_value());
  EXPECT_FALSE(owed(data_root_, event_id_));
  EXPECT_TRUE(owed(data_root_, other));
  ASSERT_TRUE(clear_sort_owed(data_root_, other).has_value());
  EXPECT_FALSE(fs::exists(sorts_owed_path(data_root_)));
  // A record that cannot be parsed marks nothing and is replaced by the next mark.
  write_bytes(sorts_owed_path(data_root_), "{not json");
  EXPECT_FALSE(owed(data_root_, event_id_));
  ASSERT_TRUE(mark_sort_owed(data_root_, event_id_).has_value());
  EXPECT_TRUE(owed(data_root_, event_id_));
}

TEST_F(OwedSort, OnlyAnOwedEventIsSortedAndTheSortTakesTheMark) {
  add_photo("a", "IMG_1.jpg");
  // Nobody owes a sort: nothing starts, the engine is not asked.
  auto answer = start_owed_sort(state_, data_root_, event_id_, settings());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_FALSE(answer->started);
  EXPECT_FALSE(answer->owed);
  EXPECT_EQ(to_compact_json(sort_progress(state_, event_id_)), to_compact_json(SortProgress{}));

  ASSERT_TRUE(mark_sort_owed(data_root_, event_id_).has_value());
  answer = start_owed_sort(state_, data_root_, event_id_, settings());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(answer->started);
  join();
  EXPECT_EQ(sort_progress(state_, event_id_).message, "0 filed. 1 unsorted.");
  EXPECT_FALSE(owed(data_root_, event_id_));

  // The user's own start takes the mark too.
  ASSERT_TRUE(mark_sort_owed(data_root_, event_id_).has_value());
  sort_now();
  EXPECT_FALSE(owed(data_root_, event_id_));

  // The start's checks come first, and change nothing.
  const std::string unaccepted = other_event("Unaccepted", false);
  ASSERT_TRUE(mark_sort_owed(data_root_, unaccepted).has_value());
  answer = start_owed_sort(state_, data_root_, unaccepted, settings());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Accept the privacy note before Corvanta reads the card.");
  EXPECT_TRUE(owed(data_root_, unaccepted));
  EXPECT_EQ(start_owed_sort(state_, data_root_, "no-such-event", settings()).error(), "Event not found");
}

// Every state the one sort can be in, for an event owed a sort and one
// that is not, this event's sort or another's: the sort asked for by itself
// never moves a paused sort, and starts only when owed and nothing runs.
TEST_F(OwedSort, AStartAskedForByItselfNeverResumesAPausedSort) {
  const std::string other = other_event("Other", true);
  start_and_pause();
  const std::uint32_t done = sort_progress(state_, event_id_).done;
  for (const std::string& asker : {other, event_id_}) {
    for (const bool marked : {false, true}) {
      if (marked) {
        ASSERT_TRUE(mark_sort_owed(data_root_, asker).has_value());
      } else {
        ASSERT_TRUE(clear_sort_owed(data_root_, asker).has_value());
      }
      for (int tick = 0; tick < 3; ++tick) {
        auto answer = start_owed_sort(state_, data_root_, asker, settings());
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_FALSE(answer->started);
        EXPECT_EQ(answer->owed, marked);
        EXPECT_TRUE(answer->paused);
        EXPECT_TRUE(state_.paused.load());
      }
      // The paused run stays where it is for many of its pause polls.
      const std::size_t polls = log_.entries().size();
      ASSERT_TRUE(log_.wait_for([](const SortProgress& p) { return p.paused; }, polls + 20));
      const SortProgress now = sort_progress(state_, event_id_);
      EXPECT_TRUE(now.paused);
      EXPECT_EQ(now.done, done);
      EXPECT_EQ(owed(data_root_, asker), marked);
    }
  }
  ASSERT_TRUE(clear_sort_owed(data_root_, event_id_).has_value());

  // Resumed by the user: still running, so the other event waits, unpaused.
  resume_sort(state_);
  auto answer = start_owed_sort(state_, data_root_, other, settings());
  ASSERT_TRUE(answer.has_value());
  if (state_.active_sort.lock()->has_value()) {
    EXPECT_FALSE(answer->started);
    EXPECT_FALSE(answer->paused);
  }
  join();
  EXPECT_EQ(sort_progress(state_, event_id_).message, "0 filed. 5 unsorted.");
  // Ended: the owed event's sort starts now, once.
  answer = start_owed_sort(state_, data_root_, other, settings());
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->started || !owed(data_root_, other));
  join();
  EXPECT_FALSE(owed(data_root_, other));
  answer = start_owed_sort(state_, data_root_, other, settings());
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->started);
}

// The user's "File by number" keeps its rule: refused while a sort runs, and
// it resumes the paused one.
TEST_F(OwedSort, TheUsersStartStillResumesAPausedSort) {
  const std::string other = other_event("Other", true);
  start_and_pause();
  auto refused = start_sort(state_, data_root_, other, settings());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "A sort is already running.");
  EXPECT_FALSE(state_.paused.load());
  join();
  EXPECT_EQ(sort_progress(state_, event_id_).done, 5u);
}

// A sort stopped because its event's drive went leaves the event owed a
// sort; a sort stopped for another reason does not.
TEST_F(OwedSort, ASortStoppedByTheDriveLeavesTheEventOwed) {
  add_five();
  fake_.set_scenario(wait_reply(reading_, latch_));
  ASSERT_TRUE(start_sort(state_, data_root_, event_id_, settings()).has_value());
  ASSERT_TRUE(wait_for_file(reading_));
  const fs::path away = dir_ / "drive-away";
  fs::rename(root_, away);
  write_bytes(latch_, "");
  join();
  const SortProgress stopped = sort_progress(state_, event_id_);
  ASSERT_TRUE(stopped.error.has_value());
  EXPECT_LT(stopped.filed + 0u, 5u);
  EXPECT_TRUE(owed(data_root_, event_id_));

  // Away, nothing starts; back, the owed sort reads what was left.
  EXPECT_FALSE(start_owed_sort(state_, data_root_, event_id_, settings()).has_value());
  fs::rename(away, root_);
  fake_.set_scenario(R"({"paths":{}})");
  auto answer = start_owed_sort(state_, data_root_, event_id_, settings());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(answer->started);
  join();
  EXPECT_EQ(sort_progress(state_, event_id_).message, "0 filed. 5 unsorted.");
  EXPECT_FALSE(owed(data_root_, event_id_));

  // A failed ping stops the sort, the drive is there: not owed.
  fresh_event();
  add_photo("a", "IMG_1.jpg");
  fake_.set_scenario(R"({"ping":{"exit":1},"paths":{}})");
  const SortProgress failed = sort_now();
  ASSERT_TRUE(failed.error.has_value());
  EXPECT_FALSE(owed(data_root_, event_id_));
}

// Cut short at any instant (a close or a kill leaves only the file), a sort
// leaves its event owed until it has read every photo it took; a mark made
// while it runs is for photos it never took, and outlives it. A sort
// stopped by a failure of its own keeps the mark too; its owed sort is then
// tried once more by itself only for photos brought in since it started,
// and otherwise waits for the user's start, rather than fail again and again.
TEST_F(OwedSort, TheMarkLastsUntilTheSortHasReadEveryPhotoItTook) {
  struct Case {
    const char* name;
    bool owed;           // marked before the sort
    bool marked_during;  // an import marks it while photo 2 is read
    bool stopped;        // the sort stops at photo 3, on a failure of its own
    bool owed_after;
    bool imported_after;  // (stopped) then photos are brought in
  };
  const Case cases[] = {
      {"owed, read whole", true, false, false, false, false},
      {"owed, marked again meanwhile, read whole", true, true, false, true, false},
      {"not owed, marked meanwhile, read whole", false, true, false, true, false},
      {"not owed, read whole", false, false, false, false, false},
      {"owed, stopped", true, false, true, true, false},
      {"owed, stopped, then photos brought in", true, false, true, true, true},
      {"owed, marked again meanwhile, stopped", true, true, true, true, false},
      {"not owed, stopped", false, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_event();
    add_five();
    fs::remove(reading_);
    fs::remove(latch_);
    if (c.owed) {
      ASSERT_TRUE(mark_sort_owed(data_root_, event_id_).has_value());
    }
    fake_.set_scenario(wait_reply(reading_, latch_));
    std::mutex seen_mutex;
    std::vector<int> seen;  // the file's marks of the event at each step of the run
    SortSettings s = settings();
    s.on_progress = [&, log = s.on_progress](const SortProgress& p) {
      if (p.running) {
        const std::lock_guard lock(seen_mutex);
        seen.push_back(listed(data_root_, event_id_));
      }
      log(p);
    };
    if (c.stopped) {
      s.before_apply = [](std::string_view id) {
        if (id == "p3") throw std::runtime_error("the sort stops here");
      };
    }
    ASSERT_TRUE(start_sort(state_, data_root_, event_id_, s).has_value());
    ASSERT_TRUE(wait_for_file(reading_));
    if (c.marked_during) {
      ASSERT_TRUE(owing_sort(data_root_, event_id_, one_brought_in()).has_value());
    }
    write_bytes(latch_, "");
    join();

    const SortProgress end = sort_progress(state_, event_id_);
    EXPECT_EQ(end.error.has_value(), c.stopped) << to_compact_json(end);
    {
      const std::lock_guard lock(seen_mutex);
      ASSERT_FALSE(seen.empty());
      for (const int marks : seen) {
        EXPECT_GE(marks, c.owed ? 1 : 0) << "cut here, the photos would stay unread";
        EXPECT_LE(marks, 2);
      }
    }
    EXPECT_EQ(owed(data_root_, event_id_), c.owed_after);
    EXPECT_EQ(listed(data_root_, event_id_) > 0, c.owed_after);
    if (!c.stopped) continue;

    auto answer = start_owed_sort(state_, data_root_, event_id_, settings());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->started, c.marked_during);
    if (!answer->started) {
      EXPECT_EQ(answer->owed, c.owed_after);
      EXPECT_EQ(sort_progress(state_, event_id_).error, end.error);
      if (c.imported_after) {
        ASSERT_TRUE(owing_sort(data_root_, event_id_, one_brought_in()).has_value());
        answer = start_owed_sort(state_, data_root_, event_id_, settings());
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_TRUE(answer->started);
      } else {
        // The user's start reads every photo, and takes the mark.
        ASSERT_TRUE(start_sort(state_, data_root_, event_id_, settings()).has_value());
      }
    }
    join();
    EXPECT_EQ(sort_progress(state_, event_id_).message, "0 filed. 5 unsorted.");
    EXPECT_FALSE(owed(data_root_, event_id_));
    EXPECT_EQ(listed(data_root_, event_id_), 0);
  }
}

// A list of sorts owed that cannot be kept is told once, naming it, and the
// sorts owed go on for as long as the program runs: a folder, a link that
// leads to itself or a named pipe at its path (nothing is written over
// them), or a data root with no room left for the list's next version.
TEST_F(OwedSort, AListThatCannotBeKeptIsToldOnceAndOwedSortsGoOn) {
  fs::path record;
  struct Case {
    const char* name;
    // Shapes the data root; false when this machine cannot.
    std::function<bool()> shape;
    // The other event that the file lists all along (for the full disk).
    bool other_listed;
  };
  const Case cases[] = {
      {"a folder",
       [&] {
         fs::create_directories(record / "inside");
         return true;
       },
       false},
      {"a link to itself",
       [&] {
         fs::create_symlink(record.filename(), record);
         return true;
       },
       false},
      {"a named pipe", [&] { return ::mkfifo(record.c_str(), 0644) == 0; }, false},
      {"no room left",
       [&] {
         // The data root on a tiny disk of its own, with another event and
         // this one listed, and then filled.
         const fs::path kept = dir_ / "data-kept";
         fs::rename(data_root_, kept);
         fs::create_directories(data_root_);
         if (::mount("tmpfs", data_root_.c_str(), "tmpfs", 0, "size=64k") != 0) {
           fs::remove(data_root_);
           fs::rename(kept, data_root_);
           return false;
         }
         fs::copy(kept, data_root_, fs::copy_options::recursive);
         EXPECT_TRUE(mark_sort_owed(data_root_, "other-event").has_value());
         EXPECT_TRUE(mark_sort_owed(data_root_, event_id_).has_value());
         std::ofstream filler(data_root_ / "filler", std::ios::binary);
         const std::string block(4096, 'x');
         while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
         }
         return true;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_event();
    record = sorts_owed_path(data_root_);
    add_photo("a", "IMG_1.jpg");
    if (!c.shape()) {
      std::cout << "[ skipped ] " << c.name << ": cannot be made here\n";
      continue;
    }
    struct Unmount {
      const fs::path& path;
      bool mounted;
      ~Unmount() {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
      }
    } unmount{data_root_, c.other_listed};
    std::error_code ec;
    const std::string before = fs::is_regular_file(record, ec) ? read_bytes(record) : std::string();

    // An import marks the event; the page's next ask starts its sort and
    // tells the problem, with the list's path.
    ASSERT_TRUE(owing_sort(data_root_, event_id_, one_brought_in()).has_value());
    EXPECT_TRUE(owed(data_root_, event_id_));
    auto answer = start_owed_sort(state_, data_root_, event_id_, settings());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_TRUE(answer->started);
    ASSERT_TRUE(answer->problem.has_value());
    EXPECT_NE(answer->problem->find(record.string()), std::string::npos) << *answer->problem;
    join();
    EXPECT_EQ(sort_progress(state_, event_id_).message, "0 filed. 1 unsorted.");

    // Read: not started again, and the problem is not told again.
    answer = start_owed_sort(state_, data_root_, event_id_, settings());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_FALSE(answer->started);
    EXPECT_FALSE(answer->owed);
    EXPECT_FALSE(answer->problem.has_value()) << *answer->problem;
    // A later import is sorted the same way, untold.
    ASSERT_TRUE(owing_sort(data_root_, event_id_, one_brought_in()).has_value());
    answer = start_owed_sort(state_, data_root_, event_id_, settings());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_TRUE(answer->started);
    EXPECT_FALSE(answer->problem.has_value());
    join();
    EXPECT_FALSE(owed(data_root_, event_id_));
    EXPECT_EQ(owed(data_root_, "other-event"), c.other_listed);

    // Nothing was written over what stands at the list's path.
    if (c.other_listed) {
      EXPECT_EQ(read_bytes(record), before);
    } else {
      struct stat st {};
      ASSERT_EQ(::lstat(record.c_str(), &st), 0);
      EXPECT_FALSE(S_ISREG(st.st_mode));
    }
  }
}

// Programs that share a data root mark and clear events at the same time:
// none loses another's marks, and no temporary file is left behind.
TEST_F(OwedSort, ProgramsSharingTheDataRootKeepEachOthersMarks) {
  constexpr int kPrograms = 4;
  constexpr int kEvents = 24;
  const auto id_of = [](int program, int event) {
    return "program-" + std::to_string(program) + "-event-" + std::to_string(event);
  };
  std::vector<pid_t> programs;
  for (int p = 0; p < kPrograms; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int e = 0; e < kEvents; ++e) {
        if (!mark_sort_owed(data_root_, id_of(p, e))) ++failures;
        if (e % 3 == 0 && !clear_sort_owed(data_root_, id_of(p, e))) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    programs.push_back(pid);
  }
  for (const pid_t pid : programs) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a program's change of the list failed";
  }
  for (int p = 0; p < kPrograms; ++p) {
    for (int e = 0; e < kEvents; ++e) {
      EXPECT_EQ(listed(data_root_, id_of(p, e)), e % 3 == 0 ? 0 : 1) << id_of(p, e);
    }
  }
  for (const auto& entry : fs::directory_iterator(data_root_)) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

}  // namespace
}  // namespace corvanta::sort_test
