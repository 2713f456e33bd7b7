#include "library/event_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "library/event_identity.hpp"
#include "platform/files.hpp"
#include "platform/os.hpp"

namespace corvanta {

namespace {

std::atomic<std::chrono::milliseconds::rep> wait_limit{EventLockWait{}.limit.count()};
std::atomic<std::chrono::milliseconds::rep> wait_poll{EventLockWait{}.poll.count()};

// The lock files whose flock an operation of this program holds, by device
// and inode, with how many holders (one, but for the moment of a move).
struct LocksHeldHere {
  std::mutex mutex;
  std::condition_variable released;
  std::map<std::pair<dev_t, ino_t>, int> held;
};
LocksHeldHere& locks_held_here() {
  static auto* locks = new LocksHeldHere;  // Never destroyed: lives until the process ends.
  return *locks;
}

// Waits until no operation of this program holds the lock file; false at
// once when none does.
bool wait_while_held_here(dev_t device, ino_t inode) {
  LocksHeldHere& locks = locks_held_here();
  std::unique_lock lock(locks.mutex);
  const auto key = std::make_pair(device, inode);
  if (!locks.held.contains(key)) return false;
  locks.released.wait(lock, [&] { return !locks.held.contains(key); });
  return true;
}

std::unexpected<std::string> cannot_lock(const std::string& why) {
  return std::unexpected("The event's lock cannot be taken: " + why);
}

constexpr const char* kHiddenFolder = ".orbeline";

// Opens the lock file in the hidden folder of the open event folder `root`,
// never following a link and never waiting (a named pipe put there opens at
// once). A file made here gets the read and write permissions of its
// folder on top of what the umask left. Read-write is tried first (some
// network file systems lock only through a descriptor open for writing),
// read-only when that is refused.
std::expected<FileHandle, int> open_lock_file(int root) {
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  const std::string file = std::string(kHiddenFolder) + "/" + kEventLockFileName;
  FileHandle handle(::openat(root, file.c_str(), O_RDWR | O_CREAT | O_EXCL | kFlags, 0666));
  if (handle) {
    struct stat made {};
    struct stat parent {};
    if (::fstat(handle.get(), &made) == 0 && ::fstatat(root, kHiddenFolder, &parent, 0) == 0) {
      const mode_t wanted = (made.st_mode | (parent.st_mode & 0666)) & 07777;
      if (wanted != (made.st_mode & 07777)) (void)::fchmod(handle.get(), wanted);
    }
    return handle;
  }
  int err = errno;
  if (err != EEXIST) return std::unexpected(err);
  handle = FileHandle(::openat(root, file.c_str(), O_RDWR | kFlags));
  if (handle) return handle;
  err = errno;
  if (err != EACCES) return std::unexpected(err);
  handle = FileHandle(::openat(root, file.c_str(), O_RDONLY | kFlags));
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

EventLocks::HeldHere::HeldHere(dev_t device, ino_t inode) : device_(device), inode_(inode) {
  LocksHeldHere& locks = locks_held_here();
  const std::lock_guard lock(locks.mutex);
  ++locks.held[{device_, inode_}];
}

EventLocks::HeldHere::HeldHere(HeldHere&& other) noexcept
    : device_(other.device_), inode_(other.inode_), known_(std::exchange(other.known_, false)) {}

EventLocks::HeldHere::~HeldHere() {
  if (!known_) return;
  LocksHeldHere& locks = locks_held_here();
  {
    const std::lock_guard lock(locks.mutex);
    const auto it = locks.held.find({device_, inode_});
    if (it != locks.held.end() && --it->second <= 0) locks.held.erase(it);
  }
  locks.released.notify_all();
}

std::uint64_t data_root_mark(int library_lock_fd) {
  struct stat info {};
  if (library_lock_fd < 0 || ::fstat(library_lock_fd, &info) != 0) return 0;
  std::uint64_t mark = static_cast<std::uint64_t>(info.st_dev) * 0x9e3779b97f4a7c15ULL ^
                       static_cast<std::uint64_t>(info.st_ino) * 0xc2b2ae3d27d4eb4fULL;
  mark ^= mark >> 29;
  // An offset in the lock file well inside what a lock may name.
  return (mark & ((std::uint64_t{1} << 40) - 1)) + 1;
}

namespace {

struct flock mark_range(std::uint64_t mark, short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(mark);
  range.l_len = 1;
  return range;
}

// Whether a holder of the lock file bears the mark.
bool marked(int fd, std::uint64_t mark) {
  if (mark == 0) return false;
  struct flock range = mark_range(mark, F_WRLCK);
  return ::fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
}

}  // namespace

std::expected<const EventLocks::Held*, std::string> EventLocks::find(const std::filesystem::path& root) const {
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) {
    if (is_missing_error(errno)) return std::unexpected(missing_event_folder_text(root));
    return nullptr;  // cannot be examined: what is done there fails with its own error
  }
  if (!S_ISDIR(info.st_mode)) return std::unexpected(missing_event_folder_text(root));
  for (const Held& held : held_) {
    if (held.root_device == info.st_dev && held.root_inode == info.st_ino) return &held;
  }
  // The path of an event whose lock is held names another folder now.
  const std::filesystem::path normal = root.lexically_normal();
  for (const Held& held : held_) {
    if (held.root == normal) return std::unexpected(missing_event_folder_text(root));
  }
  return nullptr;
}

std::expected<int, std::string> EventLocks::folder(const std::filesystem::path& root) const {
  auto found = find(root);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found == nullptr) return std::unexpected(std::string());
  return (*found)->folder.get();
}

std::expected<EventLockState, std::string> EventLocks::hold(const std::filesystem::path& root, bool create,
                                                            EventLockWait wait, std::string_view event_id) {
  // The lock file is one per event however the event's path is written:
  // look for the event folder by its identity first.
  auto found = find(root);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found != nullptr) return EventLockState::held;
  // Everything below is done inside the folder opened here, so that nothing
  // is made in what lies at the path should the event's drive go meanwhile.
  FileHandle folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    const int err = errno;
    if (is_missing_error(err)) return std::unexpected(missing_event_folder_text(root));
    return cannot_lock(os_error_text(err));
  }
  struct stat root_info {};
  if (::fstat(folder.get(), &root_info) != 0) return cannot_lock(os_error_text(errno));
  // Another event's folder, or a bare one, is not locked, let alone made
  // the event's.
  if (!event_id.empty()) {
    if (auto ours = check_event_identity_at(folder.get(), root, event_id); !ours) {
      return std::unexpected(std::move(ours.error()));
    }
  }
  if (create) {
    // The same text as a filing's journal gives for its folder.
    if (auto made = make_folder_at(folder.get(), kHiddenFolder); !made) {
      return std::unexpected("Could not create the event's hidden folder " + (root / kHiddenFolder).string() + " (" +
                             os_error_text(made.error()) + ")");
    }
  }
  auto file = open_lock_file(folder.get());
  if (!file) {
    // No hidden folder in an event folder that is there: nothing to lock.
    if (!create && is_missing_error(file.error())) return EventLockState::absent;
    return cannot_lock(os_error_text(file.error()));
  }
  struct stat info {};
  if (::fstat(file->get(), &info) != 0) return cannot_lock(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return cannot_lock(std::string(kEventLockFileName) + " is not a regular file.");
  for (const Held& held : held_) {
    if (held.device == info.st_dev && held.inode == info.st_ino) return EventLockState::held;
  }
  auto end = std::chrono::steady_clock::now() + wait.limit;
  while (::flock(file->get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) return cannot_lock(os_error_text(err));
    // An operation of this program or of its data root holds it: its end
    // is waited for, and only then the time another program may take
    // starts.
    if (wait.limit.count() > 0 && wait_while_held_here(info.st_dev, info.st_ino)) {
      end = std::chrono::steady_clock::now() + wait.limit;
      continue;
    }
    if (wait.limit.count() > 0 && marked(file->get(), mark_)) end = std::chrono::steady_clock::now() + wait.limit;
    if (std::chrono::steady_clock::now() >= end) return EventLockState::busy;
    std::this_thread::sleep_for(wait.poll);
  }
  // Marked as this data root's (a file system without such locks has no
  // mark: its programs wait for each other as for any other program).
  if (mark_ != 0) {
    struct flock range = mark_range(mark_, F_RDLCK);
    (void)::fcntl(file->get(), F_OFD_SETLK, &range);
  }
  held_.push_back(Held{info.st_dev, info.st_ino, root_info.st_dev, root_info.st_ino, root.lexically_normal(),
                       HeldHere(info.st_dev, info.st_ino), std::move(folder), std::move(*file)});
  return EventLockState::held;
}

}  // namespace corvanta
