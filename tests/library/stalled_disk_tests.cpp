// A filing waits for its own disk only, and no other event's command waits
// with it. The event lies on a drive that stops answering writes while the
// filing waits for it to take its bytes: an ext4 image on a loop device
// whose file lies on a FUSE drive whose driver is stopped (SIGSTOP) at the
// filing's first journal entry, as a disk is that a card copy or a backup
// keeps busy, or a slow USB drive. Reads the page cache holds go on; every
// sync waits until the driver goes on (SIGCONT).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "library/events.hpp"
#include "library/filing.hpp"
#include "library/manual_filing.hpp"
#include "library/store.hpp"
#include "library/views.hpp"
#include "support/files.hpp"
#include "support/processes.hpp"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;
using test_support::write_bytes;
using Clock = std::chrono::steady_clock;

// Generous: only a command that waits for the stalled disk needs longer.
constexpr auto kLimit = std::chrono::seconds(60);

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string first_line(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return {};
  char line[512] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  std::string text = got ? line : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

bool mounted(const fs::path& at) {
  std::ifstream mounts("/proc/mounts");
  for (std::string line; std::getline(mounts, line);) {
    if (line.find(" " + at.string() + " ") != std::string::npos) return true;
  }
  return false;
}

template <class Condition>
bool eventually(Condition condition) {
  const auto end = Clock::now() + kLimit;
  while (!condition()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Whether a thread of this process is inside fsync, fdatasync or syncfs.
bool waiting_for_disk() {
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "syscall");
    long number = -1;
    if (in >> number && (number == SYS_fsync || number == SYS_fdatasync || number == SYS_syncfs)) return true;
  }
  return false;
}

// An ext4 drive at `drive()` whose writes reach the disk only while the
// FUSE driver under it runs.
class StallingDrive {
 public:
  explicit StallingDrive(fs::path dir) : dir_(std::move(dir)) {}
  ~StallingDrive() {
    go_on();
    if (mounted(drive())) ::umount2(drive().c_str(), MNT_DETACH);
    if (driver_ > 0) {
      ::umount2((dir_ / "fuse").c_str(), MNT_DETACH);
      ::kill(driver_, SIGTERM);
      ::waitpid(driver_, nullptr, 0);
    }
    if (!loop_.empty()) run("losetup -d " + loop_);
  }

  // Empty once mounted; else why it cannot be.
  std::string make() {
    if (::geteuid() != 0) return "loop devices and mounts need root";
    if (!run("{ command -v mount.exfat-fuse && command -v mkfs.exfat && command -v mkfs.ext4; }")) {
      return "exfat-fuse, exfatprogs or e2fsprogs are not installed (scripts/setup.sh)";
    }
    const fs::path image = dir_ / "fuse.img", fuse = dir_ / "fuse";
    fs::create_directories(fuse);
    fs::create_directories(drive());
    if (!run("truncate -s 64M '" + image.string() + "' && mkfs.exfat '" + image.string() + "'")) {
      return "an exFAT image cannot be made here";
    }
    loop_ = first_line("losetup -f --show '" + image.string() + "'");
    if (loop_.empty()) return "no loop device is free here";
    driver_ = ::fork();
    if (driver_ == 0) {
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      ::execlp("mount.exfat-fuse", "mount.exfat-fuse", "-d", loop_.c_str(), fuse.c_str(), nullptr);
      ::_exit(127);
    }
    if (!eventually([&] { return mounted(fuse); })) return "the FUSE exFAT driver does not mount here";
    const fs::path disk = fuse / "disk.img";
    if (!run("truncate -s 24M '" + disk.string() + "' && mkfs.ext4 -q -F '" + disk.string() + "' && mount -o loop '" +
             disk.string() + "' '" + drive().string() + "'")) {
      return "an ext4 image on the FUSE drive cannot be mounted here";
    }
    return {};
  }

  fs::path drive() const { return dir_ / "drive"; }
  // Writes stop reaching the disk / go on again.
  void stall() {
    if (driver_ > 0 && !stalled_) stalled_ = ::kill(driver_, SIGSTOP) == 0;
  }
  void go_on() {
    if (stalled_) ::kill(driver_, SIGCONT);
    stalled_ = false;
  }

 private:
  fs::path dir_;
  std::string loop_;
  pid_t driver_ = -1;
  bool stalled_ = false;
};

StallingDrive* g_drive = nullptr;
std::atomic<bool> g_stall_at_next_entry{false};

void stall_at_entry(std::string_view) {
  if (g_stall_at_next_entry.exchange(false)) g_drive->stall();
}

Photo unsorted_photo(const fs::path& root, const std::string& id) {
  const std::string name = id + ".JPG";
  write_bytes(root / "Unsorted" / name, "the bytes of " + id);
  Photo photo;
  photo.id = id;
  photo.source_path = (root / "gone" / name).string();
  photo.file_name = name;
  photo.copies["Unsorted"] = name;
  photo.placement = "unsorted";
  photo.imported_at = "2026-05-01T10:00:00+00:00";
  return photo;
}

EventRecord event_record(const std::string& id, const fs::path& root) {
  EventRecord record;
  record.id = id;
  record.name = "Gala";
  record.root = root.string();
  record.created_at = "2026-05-01T10:00:00+00:00";
  record.privacy_accepted = true;
  return record;
}

TEST(StalledDisk, AFilingThatWaitsForItsDiskHoldsUpNoOtherEvent) {
  char pattern[] = "/tmp/corvanta-stall-XXXXXX";
  const fs::path dir = ::mkdtemp(pattern);
  {
    StallingDrive disk(dir);
    if (auto why = disk.make(); !why.empty()) {
      fs::remove_all(dir);
      GTEST_SKIP() << why;
    }
    // The data root and a second event lie on this machine's own disk.
    const fs::path data_root = dir / "data", waiting = disk.drive() / "Gala", other = dir / "Other";
    const std::string waiting_id = "1c6f0b52-3e8d-4a7f-9b21-5d4e8a0c7f13", other_id = "7a2e9c41-5b3d-4f60-8e1a-0d9c2b4f6e85";
    {
      Catalog on_drive = default_catalog(), here = default_catalog();
      for (int i = 0; i < 12; ++i) {
        on_drive.photos.push_back(unsorted_photo(waiting, "w" + std::to_string(i)));
        here.photos.push_back(unsorted_photo(other, "o" + std::to_string(i)));
      }
      auto guard = lock_library(data_root);
      // The catalogs first: a folder the index lists is written only once
      // it holds its event.
      ASSERT_TRUE(write_catalog(guard, waiting, on_drive));
      ASSERT_TRUE(write_catalog(guard, other, here));
      ASSERT_TRUE(write_events(guard, data_root, {event_record(waiting_id, waiting), event_record(other_id, other)}));
    }
    ::sync();
    const EventLockWait lock_wait = event_lock_wait();
    // Another program's hold on an event is given up on quickly here; a
    // hold of this one's own is waited for.
    set_event_lock_wait({std::chrono::milliseconds(50), std::chrono::milliseconds(5)});
    g_drive = &disk;
    filing_journal_probe = stall_at_entry;

    struct Case {
      const char* what;
      std::function<std::string()> command;  // empty when it did what it should
      bool done_while_waiting;               // else once the filing is done
    };
    int next = 0;  // the next photo of each event to file
    const auto filed = [](const std::expected<CountOutcome, std::string>& moved) {
      return !moved ? moved.error() : moved->count == 1 ? std::string() : "moved " + std::to_string(moved->count);
    };
    const std::vector<Case> cases = {
        {"a filing on another event",
         [&] { return filed(file_photos_core(data_root, other_id, {"o" + std::to_string(next)}, "7")); }, true},
        {"the events listed",
         [&] {
           auto listed = list_events_core(data_root);
           return !listed ? listed.error() : listed->size() == 2 ? std::string() : "not both events";
         },
         true},
        {"the waiting event's photos listed as they are on disk",
         [&] {
           auto listed = list_photos_core(data_root, waiting_id, "Unsorted");
           if (!listed) return listed.error();
           for (const PhotoView& photo : *listed) {
             if (photo.id == "w" + std::to_string(next)) return std::string();
           }
           return std::string("the photo being filed is not listed in Unsorted");
         },
         true},
        {"another program lists the events",
         [&] {
           auto answer = test_support::answer_within(kLimit, [&] {
             auto listed = list_events_core(data_root);
             return listed ? std::string("listed") : listed.error();
           });
           return answer == "listed" ? std::string() : answer ? *answer : "no answer in time";
         },
         true},
        {"a filing on the waiting event",
         [&] { return filed(file_photos_core(data_root, waiting_id, {"w" + std::to_string(next + 6)}, "13")); },
         false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      g_stall_at_next_entry = true;
      auto filing = std::async(std::launch::async, [&] {
        return filed(file_photos_core(data_root, waiting_id, {"w" + std::to_string(next)}, "12"));
      });
      ASSERT_TRUE(eventually([] { return !g_stall_at_next_entry && waiting_for_disk(); }))
          << "the filing never waited for its disk";
      auto command = std::async(std::launch::async, c.command);
      if (c.done_while_waiting) {
        EXPECT_EQ(command.wait_for(kLimit), std::future_status::ready) << "held up while the filing waits";
      } else {
        // Well past the time another program's hold is waited for.
        EXPECT_EQ(command.wait_for(event_lock_wait().limit * 10), std::future_status::timeout)
            << "went ahead of the filing that holds the event";
      }
      disk.go_on();
      EXPECT_EQ(command.get(), "");
      EXPECT_EQ(filing.get(), "");
      ++next;
    }
    filing_journal_probe = nullptr;
    g_drive = nullptr;
    set_event_lock_wait(lock_wait);

    // Every filing is in the catalogs.
    auto guard = lock_library(data_root);
    auto on_drive = read_catalog(guard, waiting), here = read_catalog(guard, other);
    ASSERT_TRUE(on_drive && here);
    for (const Photo& photo : on_drive->photos) {
      const int n = std::stoi(photo.id.substr(1));
      EXPECT_EQ(photo.copies.contains("12"), n < next) << photo.id;
      EXPECT_EQ(photo.copies.contains("13"), n == next - 1 + 6) << photo.id;
    }
    EXPECT_TRUE(here->photos[0].copies.contains("7"));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace corvanta::testing
