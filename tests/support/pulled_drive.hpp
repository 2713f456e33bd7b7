// A drive that a test unplugs while the program works on an event on it: a
// folder (the drive's content) bind-mounted on a mount point, and unplugged
// as a lazy unmount does (umount -l). The mount point stays behind, empty
// and writable, as a fixed mount point owned by the user does; what was
// written to the drive stays in the drive's folder, and is seen again at
// the mount point once the drive is plugged in again.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "library/filing.hpp"

namespace corvanta::test_support {

class PulledDrive {
 public:
  PulledDrive(std::filesystem::path content, std::filesystem::path mount_point)
      : content_(std::move(content)), mount_point_(std::move(mount_point)) {
    std::filesystem::create_directories(content_);
    std::filesystem::create_directories(mount_point_);
  }
  PulledDrive(const PulledDrive&) = delete;
  PulledDrive& operator=(const PulledDrive&) = delete;
  ~PulledDrive() { unplug(); }

  // Empty once plugged in; else why it cannot be (for GTEST_SKIP).
  std::string plug() {
    if (plugged_) return {};
    if (::mount(content_.c_str(), mount_point_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return "a drive cannot be mounted here (" + std::string(std::strerror(errno)) + "): bind mounts need root";
    }
    plugged_ = true;
    return {};
  }
  void unplug() {
    if (plugged_) ::umount2(mount_point_.c_str(), MNT_DETACH);
    plugged_ = false;
  }

  const std::filesystem::path& content() const { return content_; }
  const std::filesystem::path& mount_point() const { return mount_point_; }

  // Whatever lies at the mount point while the drive is out.
  bool mount_point_is_bare() const { return std::filesystem::is_empty(mount_point_); }

 private:
  std::filesystem::path content_;
  std::filesystem::path mount_point_;
  bool plugged_ = false;
};

// Unplugs the drive in the middle of an operation: just before the filing
// journal notes its `nth` entry that begins with `prefix` ("+12/" for a copy
// about to be made in 12, "Unsorted/" for a copy to be deleted there).
// One at a time; the probe goes with this object.
class UnplugAtJournalEntry {
 public:
  UnplugAtJournalEntry(PulledDrive& drive, std::string prefix, int nth) {
    state() = State{&drive, std::move(prefix), nth, false};
    filing_journal_probe = [](std::string_view entry) {
      State& at = state();
      if (at.done || !entry.starts_with(at.prefix) || --at.left > 0) return;
      at.drive->unplug();
      at.done = true;
    };
  }
  UnplugAtJournalEntry(const UnplugAtJournalEntry&) = delete;
  UnplugAtJournalEntry& operator=(const UnplugAtJournalEntry&) = delete;
  ~UnplugAtJournalEntry() {
    filing_journal_probe = nullptr;
    state() = State{};
  }

  // Whether the drive was pulled.
  bool done() const { return state().done; }

 private:
  struct State {
    PulledDrive* drive = nullptr;
    std::string prefix;
    int left = 0;
    bool done = false;
  };
  static State& state() {
    static State at;
    return at;
  }
};

}  // namespace corvanta::test_support
