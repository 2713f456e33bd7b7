// A sort whose event reads as away, at its start or when it comes to a
// photo, says why as every other reader of the event does (the drive text
// for a folder that is gone or is not the event's, the system's reason for
// one that cannot be read), touches nothing at the event's path, and leaves
// the event owed a sort for when it can be read again.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <iostream>

#include "platform/os.hpp"
#include "sort/owed.hpp"
#include "sort/session.hpp"
#include "sort_fixture.hpp"
#include "support/loop_drive.hpp"
#include "support/read_fault.hpp"

namespace corvanta::sort_test {
namespace {

using test::json_quote;
using test_support::LoopDrive;
using test_support::ReadFault;

using AwayEvent = SortTest;

std::string failure_of(const std::expected<void, std::string>& started) {
  return started ? std::string("started") : started.error();
}
std::string failure_of(const std::expected<OwedSortAnswer, std::string>& answered) {
  return answered ? std::string("answered") : answered.error();
}

// Both starts, the user's and the page's own, on an event that cannot be
// read (its catalog or its own record, for every reason a read can fail
// with) fail with the system's reason, and claim nothing; on an event whose
// folder is gone, with the drive text.
TEST_F(AwayEvent, AStartOnAnEventThatCannotBeReadGivesTheSystemsReason) {
  add_photo("a", "IMG_1.jpg");
  ASSERT_TRUE(mark_sort_owed(data_root_, event_id_).has_value());
  const std::function<std::string()> starts[] = {
      [&] { return failure_of(start_sort(state_, data_root_, event_id_, settings())); },
      [&] { return failure_of(start_owed_sort(state_, data_root_, event_id_, settings())); },
  };
  const int errors[] = {ENOTCONN, EIO, EACCES, ESTALE, ETIMEDOUT, EHOSTDOWN, ENXIO};
  for (const char* file : {"catalog.json", "event.json"}) {
    for (const int err : errors) {
      for (const auto& start : starts) {
        SCOPED_TRACE(std::string(file) + ": " + os_error_text(err));
        const ReadFault fault(file, err);
        EXPECT_EQ(start(), os_error_text(err));
        EXPECT_FALSE(state_.active_sort.lock()->has_value());
        EXPECT_EQ(to_compact_json(sort_progress(state_, event_id_)), to_compact_json(SortProgress{}));
      }
    }
  }
  const fs::path away = dir_ / "away";
  fs::rename(root_, away);
  for (const auto& start : starts) EXPECT_EQ(start(), missing_event_folder_text(root_));
  fs::rename(away, root_);
  EXPECT_TRUE(is_sort_owed(data_root_, event_id_));
  auto answer = start_owed_sort(state_, data_root_, event_id_, settings());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(answer->started);
  join();
  EXPECT_EQ(sort_progress(state_, event_id_).message, "0 filed. 1 unsorted.");
}

// The user pauses the sort of six photos after photo 2, the event's drive
// goes, the user resumes: the sort ends at photo 3 with the reason the event
// cannot be read, writes nothing where the drive was, and leaves the event
// owed a sort. With the drive back, that sort reads every photo.
//
// The drive is mounted on the event folder itself; it goes by being pulled
// (the bare folder stays), by another event's drive taking its place, or by
// its file system dying (a FUSE drive whose daemon is killed).
TEST_F(AwayEvent, ASortResumedWhileItsDriveIsAwayEndsWithWhyAndIsOwed) {
  struct Case {
    const char* name;
    LoopDrive::Kind kind;
    bool other_drive;  // another event's drive is plugged in its place
    bool dies;         // its file system dies (and does not come back), else it is pulled
  };
  const Case cases[] = {
      {"pulled: the bare folder stays", LoopDrive::Kind::ext4, false, false},
      {"another event's drive in its place", LoopDrive::Kind::ext4, true, false},
      {"its file system died", LoopDrive::Kind::exfat_fuse, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_event();
    LoopDrive drive(dir_ / "event.img", c.kind);
    LoopDrive other(dir_ / "other.img");
    if (const std::string why = drive.format(); !why.empty()) {
      std::cout << "[ skipped ] " << c.name << ": " << why << "\n";
      continue;
    }
    if (c.other_drive) {
      ASSERT_EQ(other.format(), "");
    }
    // The event's files move onto the drive, mounted on the event folder.
    const fs::path made = dir_ / "made";
    fs::rename(root_, made);
    if (const std::string why = drive.plug(root_); !why.empty()) {
      std::cout << "[ skipped ] " << c.name << ": " << why << "\n";
      continue;
    }
    fs::copy(made, root_, fs::copy_options::recursive);
    for (int i = 1; i <= 6; ++i) {
      add_photo("p" + std::to_string(i), "IMG_" + std::to_string(i) + ".jpg",
                "2026:05:01 10:00:0" + std::to_string(i));
    }
    fs::path other_root;
    if (c.other_drive) {
      fs::create_directories(dir_ / "elsewhere");
      auto made_other = create_event_core(dir_ / "other-data", "Spring Show", (dir_ / "elsewhere").string());
      ASSERT_TRUE(made_other.has_value()) << made_other.error();
      other_root = made_other->root;
    }

    const fs::path requests = fake_.path("requests.log");
    const fs::path reading = fake_.path("reading-2");
    const fs::path latch = fake_.path("latch");
    fs::remove(requests);
    fs::remove(reading);
    fs::remove(latch);
    fake_.set_scenario(R"({"request_log":)" + json_quote(requests.string()) + R"(,"paths":{"IMG_2.jpg":{"touch":)" +
                       json_quote(reading.string()) + R"(,"wait_for":)" + json_quote(latch.string()) + "}}}");
    ASSERT_TRUE(start_sort(state_, data_root_, event_id_, settings()).has_value());
    ASSERT_TRUE(wait_for_file(reading));
    pause_sort(state_);
    write_bytes(latch, "");
    ASSERT_TRUE(log_.wait_for([](const SortProgress& p) { return p.paused; }));

    std::string why = missing_event_folder_text(root_);
    if (c.dies) {
      ASSERT_TRUE(drive.kill_daemon()) << "the FUSE daemon was not found";
      why = os_error_text(ENOTCONN);
    } else {
      drive.pull();
      ASSERT_TRUE(fs::is_empty(root_));
      if (c.other_drive) {
        ASSERT_EQ(other.plug(root_), "");
        fs::copy(other_root, root_, fs::copy_options::recursive);
      }
    }
    const std::string other_catalog = c.other_drive ? read_bytes(catalog_path(root_)) : "";
    resume_sort(state_);
    join();

    const SortProgress end = sort_progress(state_, event_id_);
    EXPECT_FALSE(end.running);
    EXPECT_EQ(end.error, std::optional<std::string>(why)) << to_compact_json(end);
    EXPECT_EQ(end.total, 6u);
    EXPECT_EQ(end.filed, 0u);
    EXPECT_TRUE(is_sort_owed(data_root_, event_id_));
    if (c.other_drive) {
      EXPECT_EQ(read_bytes(catalog_path(root_)), other_catalog) << "the other event was changed";
      EXPECT_FALSE(fs::exists(root_ / "Unsorted" / "IMG_3.jpg"));
    } else if (!c.dies) {
      EXPECT_TRUE(fs::is_empty(root_)) << "something was made in the bare folder";
    }
    // Away, the owed sort does not start.
    auto answer = start_owed_sort(state_, data_root_, event_id_, settings());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), why);

    if (c.dies) continue;

    // Back: the owed sort reads every photo, the four left unread among them.
    if (c.other_drive) other.pull();
    drive.pull();
    ASSERT_EQ(drive.plug(root_), "");
    log_.clear();
    answer = start_owed_sort(state_, data_root_, event_id_, settings());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_TRUE(answer->started);
    join();
    EXPECT_EQ(sort_progress(state_, event_id_).message, "0 filed. 6 unsorted.");
    const auto paths = requested_paths(requests);
    for (int i = 3; i <= 6; ++i) {
      const fs::path unread = root_ / "Unsorted" / ("IMG_" + std::to_string(i) + ".jpg");
      EXPECT_EQ(std::ranges::count(paths, unread.string()), 1) << unread;
    }
    EXPECT_FALSE(is_sort_owed(data_root_, event_id_));
    drive.pull();
  }
}

}  // namespace
}  // namespace corvanta::sort_test
