// A real drive for tests: a file system image on a loop device, mounted
// with the system's own mount program, and pulled as a drive is unplugged
// (a lazy unmount: the mount point stays behind, bare and writable). An
// exFAT image can be mounted through FUSE instead, whose daemon can be
// killed with the mount left in place, as a file system that died: every
// path on it then answers "Transport endpoint is not connected".
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace corvanta::test_support {

class LoopDrive {
 public:
  enum class Kind { ext4, exfat_fuse };

  LoopDrive(std::filesystem::path image, Kind kind = Kind::ext4) : image_(std::move(image)), kind_(kind) {}
  LoopDrive(const LoopDrive&) = delete;
  LoopDrive& operator=(const LoopDrive&) = delete;
  ~LoopDrive() { pull(); }

  // Makes the empty file system: empty, else why it cannot be (for GTEST_SKIP).
  std::string format() {
    if (::geteuid() != 0) return "loop devices and mounts need root";
    {
      std::ofstream out(image_, std::ios::binary | std::ios::trunc);
      if (!out) return "the image " + image_.string() + " cannot be made";
    }
    std::filesystem::resize_file(image_, std::uintmax_t{32} * 1024 * 1024);
    const std::string mkfs = kind_ == Kind::ext4 ? "mkfs.ext4 -q -F " : "mkfs.exfat ";
    if (!run(mkfs + quoted(image_))) {
      return kind_ == Kind::ext4 ? "mkfs.ext4 cannot make a file system (e2fsprogs)"
                                 : "mkfs.exfat cannot make a file system (install exfatprogs)";
    }
    return {};
  }

  // Mounts the drive at `mount_point`: empty, else why it cannot be.
  std::string plug(const std::filesystem::path& mount_point) {
    if (!mount_point_.empty()) return {};
    std::filesystem::create_directories(mount_point);
    std::string command = "mount -o loop " + quoted(image_) + " " + quoted(mount_point);
    if (kind_ == Kind::exfat_fuse) {
      // The FUSE driver wants a block device: the image on a loop device.
      device_ = output("losetup -f --show " + quoted(image_));
      if (device_.empty()) return "no loop device can be set up (needs root and /dev/loop-control)";
      command = "mount.exfat-fuse " + quoted(device_) + " " + quoted(mount_point);
    }
    if (!run(command)) {
      detach();
      return kind_ == Kind::ext4 ? "a loop device cannot be mounted here (needs root and /dev/loop*)"
                                 : "mount.exfat-fuse cannot mount here (install exfat-fuse; needs /dev/fuse)";
    }
    mount_point_ = mount_point;
    return {};
  }

  // Unplugged: a lazy unmount, which leaves the mount point behind.
  void pull() {
    if (mount_point_.empty()) return;
    (void)run("umount -l " + quoted(mount_point_));
    mount_point_.clear();
    detach();
  }

  // The FUSE daemon of the drive is killed and its mount left in place:
  // false when no daemon was found.
  bool kill_daemon() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (device_.empty() || cmdline.find("exfat") == std::string::npos ||
          cmdline.find(device_ + '\0') == std::string::npos) {
        continue;
      }
      const pid_t pid = static_cast<pid_t>(std::stol(name));
      if (::kill(pid, SIGKILL) != 0) continue;
      // Until the kernel sees it gone, the mount may still answer.
      struct stat info {};
      for (int i = 0; i < 1000; ++i) {
        if (::stat(mount_point_.c_str(), &info) != 0 && errno == ENOTCONN) return true;
        ::usleep(10'000);
      }
      return false;
    }
    return false;
  }

 private:
  static std::string quoted(const std::string& path) { return "'" + path + "'"; }
  static std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }
  static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
  // The first line a command prints; empty when it fails.
  static std::string output(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return {};
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    if (::pclose(pipe) != 0 || !got) return {};
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }
  void detach() {
    if (device_.empty()) return;
    (void)run("losetup -d " + quoted(device_));
    device_.clear();
  }

  std::filesystem::path image_;
  Kind kind_;
  std::filesystem::path mount_point_;
  std::string device_;  // the loop device of a FUSE drive
};

}  // namespace corvanta::test_support
