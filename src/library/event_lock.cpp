#include "library/event_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <utility>

#include "platform/files.hpp"
#include "platform/os.hpp"

namespace corvanta {

namespace {

std::atomic<std::chrono::milliseconds::rep> wait_limit{EventLockWait{}.limit.count()};
std::atomic<std::chrono::milliseconds::rep> wait_poll{EventLockWait{}.poll.count()};

std::unexpected<std::string> cannot_lock(const std::string& why) {
  return std::unexpected("The event's lock cannot be taken: " + why);
}

// Opens the lock file, never following a link and never waiting (a named
// pipe put there opens at once). A file made here gets the read and write
// permissions of its folder on top of what the umask left. Read-write is
// tried first (some network file systems lock only through a descriptor
// open for writing), read-only when that is refused.
std::expected<FileHandle, int> open_lock_file(const std::filesystem::path& folder, const std::filesystem::path& file) {
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  FileHandle handle(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | kFlags, 0666));
  if (handle) {
    struct stat made {};
    struct stat parent {};
    if (::fstat(handle.get(), &made) == 0 && ::stat(folder.c_str(), &parent) == 0) {
      const mode_t wanted = (made.st_mode | (parent.st_mode & 0666)) & 07777;
      if (wanted != (made.st_mode & 07777)) (void)::fchmod(handle.get(), wanted);
    }
    return handle;
  }
  int err = errno;
  if (err != EEXIST) return std::unexpected(err);
  handle = FileHandle(::open(file.c_str(), O_RDWR | kFlags));
  if (handle) return handle;
  err = errno;
  if (err != EACCES) return std::unexpected(err);
  handle = FileHandle(::open(file.c_str(), O_RDONLY | kFlags));
  if (handle) return handle;
  return std::unexpected(errno);
}

}  // namespace

EventLockWait event_lock_wait() {
  return EventLockWait{std::chrono::milliseconds(wait_limit.load()), std::chrono::milliseconds(wait_poll.load())};
}

void set_event_lock_wait(EventLockWait wait) {
  wait_limit.store(wait.limit.count());
  wait_poll.store(wait.poll.count());
}

std::string missing_event_folder_text(const std::filesystem::path& root) {
  return "The event's folder " + root.string() + " cannot be found. Is the drive that holds it connected?";
}

std::expected<void, std::string> event_folder_present(const std::filesystem::path& root) {
  struct stat info {};
  const bool gone = ::stat(root.c_str(), &info) == 0 ? !S_ISDIR(info.st_mode) : is_missing_error(errno);
  if (gone) return std::unexpected(missing_event_folder_text(root));
  return {};
}

bool EventLocks::holds(const std::filesystem::path& root) const {
  if (held_.empty()) return false;
  struct stat info {};
  if (::lstat((root / ".orbeline" / kEventLockFileName).c_str(), &info) != 0) return false;
  for (const Held& held : held_) {
    if (held.device == info.st_dev && held.inode == info.st_ino) return true;
  }
  return false;
}

std::expected<EventLockState, std::string> EventLocks::hold(const std::filesystem::path& root, bool create,
                                                            EventLockWait wait) {
  const std::filesystem::path folder = root / ".orbeline";
  if (create) {
    if (auto present = event_folder_present(root); !present) return std::unexpected(std::move(present.error()));
    // The same text as a filing's journal gives for its folder.
    if (auto made = create_folders(folder); !made) {
      return std::unexpected("Could not create the event's hidden folder " + folder.string() + " (" + made.error() +
                             ")");
    }
  }
  // The lock file is one per event however the event's path is written:
  // look for it by its identity first.
  if (holds(root)) return EventLockState::held;
  auto file = open_lock_file(folder, folder / kEventLockFileName);
  if (!file) {
    if (!create && is_missing_error(file.error())) {
      // No hidden folder in an event folder that is there; none at all is
      // an event whose drive is away, which nobody may change.
      if (auto present = event_folder_present(root); !present) return std::unexpected(std::move(present.error()));
      return EventLockState::absent;
    }
    return cannot_lock(os_error_text(file.error()));
  }
  struct stat info {};
  if (::fstat(file->get(), &info) != 0) return cannot_lock(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return cannot_lock(std::string(kEventLockFileName) + " is not a regular file.");
  for (const Held& held : held_) {
    if (held.device == info.st_dev && held.inode == info.st_ino) return EventLockState::held;
  }
  const auto end = std::chrono::steady_clock::now() + wait.limit;
  while (::flock(file->get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) return cannot_lock(os_error_text(err));
    if (std::chrono::steady_clock::now() >= end) return EventLockState::busy;
    std::this_thread::sleep_for(wait.poll);
  }
  held_.push_back(Held{info.st_dev, info.st_ino, std::move(*file)});
  return EventLockState::held;
}

}  // namespace corvanta
