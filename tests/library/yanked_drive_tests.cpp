// An event on an exFAT drive driven through FUSE, whose driver dies part-way
// through an operation (what a pulled drive loses: everything its driver
// had not written). With the drive back and the next operation's
// finishing of the interrupted one, the catalog and the folders agree: no
// copy lies in a folder that the catalog does not list there, and no photo
// is lost.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "library/filing.hpp"
#include "library/import.hpp"
#include "library/manual_filing.hpp"
#include "library/store.hpp"
#include "support/files.hpp"

namespace corvanta::testing {
namespace {

namespace fs = std::filesystem;
using test_support::write_bytes;

bool mounted(const fs::path& at) {
  std::ifstream mounts("/proc/mounts");
  for (std::string line; std::getline(mounts, line);) {
    if (line.find(" " + at.string() + " ") != std::string::npos) return true;
  }
  return false;
}

// A loop device holding an exFAT file system, mounted through FUSE by a
// driver process of our own.
class ExfatDrive {
 public:
  explicit ExfatDrive(fs::path dir) : dir_(std::move(dir)), image_(dir_ / "drive.img"), mount_(dir_ / "mnt") {}
  ~ExfatDrive() {
    stop();
    if (!loop_.empty()) (void)std::system(("losetup -d " + loop_ + " 2>/dev/null").c_str());
  }

  // Empty once mounted; else why it cannot be.
  std::string make() {
    if (::geteuid() != 0) return "loop devices need root";
    if (std::system("command -v mount.exfat-fuse >/dev/null && command -v mkfs.exfat >/dev/null") != 0) {
      return "exfat-fuse / exfatprogs are not installed (scripts/setup.sh)";
    }
    fs::create_directories(mount_);
    const std::string make_image = "truncate -s 64M '" + image_.string() + "' && mkfs.exfat '" + image_.string() +
                                   "' >/dev/null 2>&1";
    if (std::system(make_image.c_str()) != 0) return "an exFAT image cannot be made here";
    const std::string loop_file = (dir_ / "loop").string();
    if (std::system(("losetup -f --show '" + image_.string() + "' > '" + loop_file + "' 2>/dev/null").c_str()) != 0) {
      return "no loop device is free here";
    }
    std::ifstream in(loop_file);
    std::getline(in, loop_);
    if (loop_.empty()) return "no loop device is free here";
    return start();
  }

  std::string start() {
    driver_ = ::fork();
    if (driver_ == 0) {
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      ::execlp("mount.exfat-fuse", "mount.exfat-fuse", "-d", loop_.c_str(), mount_.c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 200 && !mounted(mount_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return mounted(mount_) ? std::string() : std::string("the FUSE exFAT driver does not mount here");
  }

  // The drive goes: its driver dies at once.
  void pull() {
    if (driver_ <= 0) return;
    ::kill(driver_, SIGKILL);
    ::waitpid(driver_, nullptr, 0);
    driver_ = -1;
  }
  // Plugged back in: the dead mount goes, the file system is checked as
  // the system does on plugging, and a new driver mounts it.
  std::string plug_back() {
    ::umount2(mount_.c_str(), MNT_DETACH);
    (void)std::system(("fsck.exfat -y " + loop_ + " >/dev/null 2>&1").c_str());
    return start();
  }
  void stop() {
    if (driver_ > 0) {
      ::umount2(mount_.c_str(), MNT_DETACH);
      ::kill(driver_, SIGTERM);
      ::waitpid(driver_, nullptr, 0);
      driver_ = -1;
    }
  }
  const fs::path& mount_point() const { return mount_; }

 private:
  fs::path dir_, image_, mount_;
  std::string loop_;
  pid_t driver_ = -1;
};

ExfatDrive* g_drive = nullptr;
int g_entries_left = 0;

void pull_at_entry(std::string_view) {
  if (g_drive != nullptr && --g_entries_left == 0) g_drive->pull();
}

std::set<std::string> files_in_folders(const fs::path& root) {
  std::set<std::string> files;
  std::error_code ec;
  for (const auto& folder : fs::directory_iterator(root, ec)) {
    if (!folder.is_directory() || folder.path().filename().string().front() == '.') continue;
    for (const auto& file : fs::directory_iterator(folder.path(), ec)) {
      if (file.path().filename().string().front() == '.') continue;
      files.insert(folder.path().filename().string() + "/" + file.path().filename().string());
    }
  }
  return files;
}

TEST(YankedExfatDrive, CatalogAndFoldersAgreeAfterTheNextOperation) {
  struct Case {
    const char* what;
    int entry;  // the journal entry at which the drive goes
    std::function<void(const fs::path& data_root, const std::string& id, const fs::path& card)> operation;
    bool deletes;
  };
  const std::vector<std::string> ids = {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9"};
  auto file_into = [&](const char* folder) {
    return [&ids, folder](const fs::path& data_root, const std::string& id, const fs::path&) {
      (void)file_photos_core(data_root, id, ids, folder);
    };
  };
  auto then_into = [&](const char* folder) {
    return [&ids, folder](const fs::path& data_root, const std::string& id, const fs::path&) {
      (void)file_photos_core(data_root, id, ids, "12");
      (void)file_photos_core(data_root, id, ids, folder);
    };
  };
  const std::vector<Case> cases = {
      {"filing, early", 3, file_into("12"), false},
      {"filing, late", 17, file_into("12"), false},
      {"reject", 9, file_into("Rejected"), false},
      {"delete", 5,
       [&](const fs::path& data_root, const std::string& id, const fs::path&) {
         (void)delete_photos_core(data_root, id, {"p1", "p2", "p3"});
       },
       true},
      {"import", 4,
       [](const fs::path& data_root, const std::string& id, const fs::path& card) {
         (void)import_files(data_root, id, {(card / "new").string()}, false, 1);
       },
       false},
      // After a filing into 12 (30 journal entries: ten copies noted twice,
      // ten deletions), the drive goes while the photos move on into
      // "Rejected" (their copies in 12 to be deleted) ...
      {"move", 55, then_into("Rejected"), false},
      // ... or while that filing is undone.
      {"undo", 52,
       [&](const fs::path& data_root, const std::string& id, const fs::path& card) {
         file_into("12")(data_root, id, card);
         (void)undo_last_core(data_root, id);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char pattern[] = "/tmp/corvanta-exfat-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    {
      ExfatDrive drive(dir);
      if (auto why = drive.make(); !why.empty()) {
        fs::remove_all(dir);
        GTEST_SKIP() << why;
      }
      const fs::path data_root = dir / "data", card = dir / "card", root = drive.mount_point() / "Gala";
      fs::create_directories(root / "Unsorted");
      fs::create_directories(root / ".orbeline");
      fs::create_directories(card / "new");
      const std::string id = "5b0e2a4c-7d1f-4e8a-9c3b-2f6d8a1e4c70";
      Catalog catalog = default_catalog();
      for (const std::string& photo_id : ids) {
        Photo photo;
        photo.id = photo_id;
        photo.file_name = photo_id + ".jpg";
        photo.source_path = (card / photo.file_name).string();
        write_bytes(card / photo.file_name, std::string(40000, static_cast<char>('a' + photo_id[1] - '0')));
        write_bytes(root / "Unsorted" / photo.file_name, std::string(40000, static_cast<char>('a' + photo_id[1] - '0')));
        photo.copies["Unsorted"] = photo.file_name;
        photo.placement = "unsorted";
        photo.imported_at = "2026-05-01T10:00:00+00:00";
        catalog.photos.push_back(photo);
      }
      for (int i = 0; i < 6; ++i) write_bytes(card / "new" / ("N" + std::to_string(i) + ".jpg"), std::string(30000, 'n'));
      {
        EventRecord record;
        record.id = id;
        record.name = "Gala";
        record.root = root.string();
        record.created_at = "2026-05-01T10:00:00+00:00";
        record.privacy_accepted = true;
        auto guard = lock_library(data_root);
        ASSERT_TRUE(write_catalog(guard, root, catalog));
        ASSERT_TRUE(write_events(guard, data_root, {record}));
      }
      ::sync();

      g_drive = &drive;
      g_entries_left = c.entry;
      filing_journal_probe = pull_at_entry;
      c.operation(data_root, id, card);
      filing_journal_probe = nullptr;
      g_drive = nullptr;
      drive.pull();
      ASSERT_EQ(drive.plug_back(), "");

      // The next operation finishes what the pulled one left.
      auto next = file_photos_core(data_root, id, {}, "30");
      ASSERT_TRUE(next) << next.error();
      const Catalog after = *read_catalog(lock_library(data_root), root);
      std::set<std::string> listed;
      std::set<std::string> kept;
      for (const Photo& photo : after.photos) {
        for (const auto& [folder, stored] : photo.copies) listed.insert(folder + "/" + stored);
        bool present = false;
        for (const auto& [folder, stored] : photo.copies) present = present || fs::is_regular_file(root / folder / stored);
        if (present) kept.insert(photo.id);
      }
      EXPECT_EQ(files_in_folders(root), listed) << "copies that the catalog does not list, or listed copies missing";
      for (const std::string& photo_id : ids) {
        if (c.deletes && (photo_id == "p1" || photo_id == "p2" || photo_id == "p3")) continue;
        EXPECT_TRUE(kept.contains(photo_id)) << photo_id << " was lost";
      }
    }
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace corvanta::testing
