#include "library/event_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/files.hpp"
#include "platform/os.hpp"

namespace corvanta {

namespace {

std::unexpected<std::string> cannot_lock(const std::string& why) {
  return std::unexpected("The event's lock cannot be taken: " + why);
}

}  // namespace

EventLocks::EventLocks(EventLocks&& other) noexcept : held_(std::exchange(other.held_, {})) {}

EventLocks::~EventLocks() { release(); }

void EventLocks::release() {
  // Closing the descriptor releases its flock.
  for (const Held& held : held_) ::close(held.fd);
  held_.clear();
}

std::expected<void, std::string> EventLocks::hold(const std::filesystem::path& root, bool for_write) {
  const std::filesystem::path folder = root / ".orbeline";
  if (for_write) {
    // The same text as the write itself would give.
    if (auto made = create_folders(folder); !made) return std::unexpected(std::move(made.error()));
  }
  const std::filesystem::path file = folder / kEventLockFileName;
  // The lock file is one per event however the event's path is written:
  // look for it by its identity first.
  struct stat info {};
  if (::stat(file.c_str(), &info) == 0) {
    for (const Held& held : held_) {
      if (held.device == info.st_dev && held.inode == info.st_ino) return {};
    }
  }
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    const int err = errno;
    if (!for_write && is_missing_error(err)) return {};  // no hidden folder: nothing there to read or lock
    return cannot_lock(os_error_text(err));
  }
  if (::fstat(fd, &info) != 0) {
    const int err = errno;
    ::close(fd);
    return cannot_lock(os_error_text(err));
  }
  for (const Held& held : held_) {
    if (held.device == info.st_dev && held.inode == info.st_ino) {
      ::close(fd);
      return {};
    }
  }
  // Only the first event of a guard is waited for: a program that waits
  // holds no other event, so no two programs wait for each other.
  const int mode = held_.empty() ? LOCK_EX : LOCK_EX | LOCK_NB;
  while (::flock(fd, mode) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      return std::unexpected(std::string("Another program is working on this event. Try again in a moment."));
    }
    return cannot_lock(os_error_text(err));
  }
  held_.push_back(Held{info.st_dev, info.st_ino, fd});
  return {};
}

}  // namespace corvanta
