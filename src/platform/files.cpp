/*
 * Wraps POSIX file calls in std::expected results that carry errno values or, through os_failure,
 * the OS error text. FileHandle owns a descriptor and is what the opening helpers return.
 * open_regular is the gate for files this program did not make, and read_file, read_file_if_exists
 * and copy_to_new_file all pass through it. Folders are made either by path-based recursion
 * (make_folders) or one level at a time relative to an open descriptor (make_folders_below,
 * make_folders_at, make_folder_at). make_all_durable spreads syncs over a few threads, and
 * stays_inside compares realpath results.
 */
#include "platform/files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os.hpp"

namespace corvanta {

namespace {

std::unexpected<std::string> os_failure(int err) { return std::unexpected(os_error_text(err)); }

}  // namespace

std::expected<void, std::string> read_to_end(int fd, std::string& out) {
  struct stat st {};
  // The fast path needs a regular file with a known size. A pipe, an empty /proc-style file or a
  // failing fstat goes straight to the chunked loop.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    int err = 0;
    // resize_and_overwrite keeps exactly the count the lambda returns, so a short read leaves
    // `out` at the bytes really read. `err` carries a read failure out of the lambda.
    out.resize_and_overwrite(static_cast<std::size_t>(st.st_size), [fd, &err](char* data, std::size_t size) {
      std::size_t used = 0;
      while (used < size) {
        const ssize_t n = ::read(fd, data + used, size - used);
        if (n < 0) {
          if (errno == EINTR) continue;
          err = errno;
          break;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
      }
      return used;
    });
    if (err != 0) return os_failure(err);
    if (out.size() < static_cast<std::size_t>(st.st_size)) return {};  // shrank while read
  }
  // After a full fast read this loop either meets end of file at once or appends what the file
  // gained since fstat.
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) return {};
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// The descriptor held now is closed before the other's is taken. Self-assignment is skipped so the
// handle does not close what it would keep.
FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> FileHandle::close() {
  // The handle is emptied first, so whatever close reports, the destructor cannot close the same
  // number again.
  int fd = release();
  if (fd < 0) return {};
  // Linux releases the descriptor even when close reports an error; never retry.
  if (::close(fd) != 0 && errno != EINTR) return os_failure(errno);
  return {};
}

std::expected<FileHandle, int> open_regular(const std::filesystem::path& path, int flags, unsigned mode) {
  // O_NONBLOCK keeps the open itself from blocking on a FIFO with no writer or on a device. It is
  // cleared below once the file proves regular.
  FileHandle file(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!file) {
    // Only a special file gives ENXIO: a pipe opened to write while nobody
    // reads it, a socket, a device without its driver.
    const int err = errno;
    return std::unexpected(err == ENXIO ? kNotRegularFile : err);
  }
  struct stat st {};
  // fstat checks the descriptor now held, not the path, so a file swapped in at the path
  // afterwards is not what was checked.
  if (::fstat(file.get(), &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::unexpected(kNotRegularFile);
  const int status = ::fcntl(file.get(), F_GETFL);
  // Later reads and writes must block normally, so the flag is removed. On failure, returning
  // drops `file`, which closes it.
  if (status < 0 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return std::unexpected(errno);
  return file;
}

std::string open_failure_text(int err) {
  // kNotRegularFile is -1, which no errno value equals.
  return err == kNotRegularFile ? std::string("Not a regular file") : os_error_text(err);
}

std::string open_failure_text(const std::filesystem::path& path, int err) {
  return err == kNotRegularFile ? path.string() + " is not a regular file" : os_error_text(err);
}

bool is_missing_error(int err) { return err == ENOENT || err == ENOTDIR; }

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  auto content = read_file_if_exists(path);
  if (!content) return std::unexpected(std::move(content.error()));
  // An empty result from read_file_if_exists becomes ENOENT's text here.
  if (!*content) return os_failure(ENOENT);
  return std::move(**content);
}

std::expected<std::optional<std::string>, std::string> read_file_if_exists(
    const std::filesystem::path& path) {
  auto file = open_regular(path, O_RDONLY);
  if (!file) {
    // ENOENT or ENOTDIR counts as missing. For example, "a/b" where "a" is a regular file gives
    // ENOTDIR and an empty optional.
    if (is_missing_error(file.error())) return std::optional<std::string>{};
    return std::unexpected(open_failure_text(path, file.error()));
  }
  std::string content;
  if (auto read = read_to_end(file->get(), content); !read) return std::unexpected(std::move(read.error()));
  return std::optional<std::string>(std::move(content));
}

std::expected<std::optional<FileKind>, std::string> lstat_kind(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow a final link, so a link reports FileKind::link whatever it points to.
  if (::lstat(path.c_str(), &st) != 0) {
    int err = errno;
    if (is_missing_error(err)) return std::optional<FileKind>{};
    return os_failure(err);
  }
  if (S_ISREG(st.st_mode)) return FileKind::file;
  if (S_ISDIR(st.st_mode)) return FileKind::folder;
  if (S_ISLNK(st.st_mode)) return FileKind::link;
  return FileKind::other;
}

bool is_existing_folder(const std::filesystem::path& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_existing_file(const std::filesystem::path& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::expected<void, int> make_folders(const std::filesystem::path& path) {
  if (path.empty()) return {};
  // The folder itself is tried first, so when its parents exist this costs one mkdir. Only ENOENT
  // leads up the parents; the mode is narrowed by the umask.
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err == EEXIST) {
    // EEXIST on something that is not a folder, such as a regular file, stays an error.
    if (is_existing_folder(path)) return {};
    return std::unexpected(EEXIST);
  }
  if (err != ENOENT) return std::unexpected(err);
  // A parent is missing: make it first, then try again.
  std::filesystem::path parent = path.parent_path();
  // For "a/b/c" with nothing present, the calls go a/b/c, then a/b, then a, and the folders are
  // made back down. An empty parent (a bare name) or "/" ends the climb with ENOENT.
  if (parent.empty() || parent == path) return std::unexpected(err);
  if (auto made = make_folders(parent); !made) return made;
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  err = errno;
  // Another process may make the folder between the two mkdir calls; finding a folder then is
  // success.
  if (err == EEXIST && is_existing_folder(path)) return {};
  return std::unexpected(err);
}

std::expected<void, int> make_folder_at(int at, const std::filesystem::path& relative) {
  if (::mkdirat(at, relative.c_str(), 0777) == 0) return {};
  const int err = errno;
  struct stat st {};
  // fstatat with flags 0 follows a final link, so a link to a folder counts as an existing folder.
  if (err == EEXIST && ::fstatat(at, relative.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) return {};
  return std::unexpected(err);
}

std::expected<void, int> make_folders_at(int at, const std::filesystem::path& relative) {
  if (relative.empty() || relative.is_absolute()) return std::unexpected(EINVAL);
  std::filesystem::path step;
  // Levels are made in order from `at`: "x/./y" makes "x", then "x/y". A later "..", as in
  // "x/../y", fails with EINVAL after "x" is already made.
  for (const std::filesystem::path& part : relative) {
    if (part == ".") continue;
    if (part == "..") return std::unexpected(EINVAL);
    step /= part;
    if (auto made = make_folder_at(at, step); !made) return made;
  }
  return {};
}

std::expected<void, int> make_folders_below(const std::filesystem::path& base, const std::filesystem::path& folder) {
  // For base "/m/c" and folder "/m/c/a/b" this gives "a/b". A folder outside base starts with
  // "..", and paths that cannot be related give an empty result; both fail. The base itself gives
  // ".", which makes nothing.
  const std::filesystem::path relative = folder.lexically_relative(base);
  if (relative.empty() || *relative.begin() == "..") return std::unexpected(EINVAL);
  // Every level is made inside the folder opened here: should `base` go
  // meanwhile, nothing is made in what then lies at its path.
  FileHandle at(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at) return std::unexpected(errno);
  return make_folders_at(at.get(), relative);
}

std::expected<void, std::string> create_folders(const std::filesystem::path& path) {
  if (auto made = make_folders(path); !made) return os_failure(made.error());
  return {};
}

namespace {

// The new descriptor, or minus the errno value.
int open_exclusive(const std::filesystem::path& path, unsigned mode) {
  // O_NOFOLLOW makes a link at the final component fail (ELOOP) instead of creating its target.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode));
  // Packing the errno value as a negative number lets copy_to_new_file test for -EEXIST directly.
  return fd >= 0 ? fd : -errno;
}

}  // namespace

std::expected<FileHandle, std::string> create_exclusive(const std::filesystem::path& path,
                                                      unsigned mode) {
  int fd = open_exclusive(path, mode);
  if (fd < 0) return os_failure(-fd);
  return FileHandle(fd);
}

std::expected<void, std::string> write_fully(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // write may take fewer bytes than asked; the pointer and count advance by what it took and the
    // loop goes on.
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::string> sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return os_failure(errno);
  }
  return {};
}

std::expected<void, std::string> sync_data(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return os_failure(errno);
  }
  return {};
}

// Offset 0 with length 0 covers the whole file. The result is discarded.
void start_writeback(int fd) { (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

namespace {

// The errno value of the item's open or sync; 0 when it is on disk.
// Allocates nothing, so that it can run on a helper thread that must not
// throw.
int sync_item(const DurableItem& item) noexcept {
  const bool folder = item.kind == DurableItem::Kind::folder_entries;
  FileHandle opened;
  int fd = item.fd;
  if (fd < 0) {
    // An empty path stands for the working folder.
    const char* path = item.path.empty() ? "." : item.path.c_str();
    opened = FileHandle(::open(path, folder ? O_RDONLY | O_DIRECTORY | O_CLOEXEC
                                            : O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!opened) return errno;
    fd = opened.get();
  }
  // Folders get fsync, which covers their entries; files get fdatasync, which covers bytes and
  // size.
  while ((folder ? ::fsync(fd) : ::fdatasync(fd)) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    // A folder of a file system that has no way to sync one.
    if (folder && (err == EINVAL || err == EROFS || err == ENOTSUP)) return 0;
    return err;
  }
  return 0;
}

}  // namespace

std::expected<void, DurableFailure> make_all_durable(std::span<const DurableItem> items) {
  // Each slot is written only by the thread whose fetch_add handed out that index, so no lock is
  // needed. The joins below make the writes visible before they are read.
  std::vector<int> errors(items.size(), 0);
  std::atomic<std::size_t> next{0};
  const auto work = [&]() noexcept {
    // With 3 items and 3 threads, each thread takes one index; the next fetch_add returns 3 or
    // more and ends its loop.
    for (std::size_t i; (i = next.fetch_add(1)) < items.size();) errors[i] = sync_item(items[i]);
  };
  std::vector<std::thread> helpers;
  // `wanted` counts this thread, so the loop starts at 1: 20 items start 7 helpers, 2 items start
  // 1, and 0 or 1 item start none.
  const std::size_t wanted = std::min(items.size(), kDurableThreads);
  for (std::size_t i = 1; i < wanted; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to be had: fewer syncs at once
    }
  }
  // This thread works too, so every item is synced even when no helper could be started.
  work();
  for (std::thread& helper : helpers) helper.join();
  // Errors are scanned only after all work ends and in list order, so the lowest failing index is
  // reported, not the first failure in time.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (errors[i] != 0) return std::unexpected(DurableFailure{i, os_error_text(errors[i])});
  }
  return {};
}

std::expected<void, std::string> copy_contents(int from, int to) {
  bool plain_copy = false;
  for (;;) {
    if (!plain_copy) {
      // Null offsets use and advance each descriptor's own position. Each call moves at most 1 <<
      // 30 bytes; a return of 0 means the source is exhausted.
      ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) return {};
      if (errno == EINTR) continue;
      // These errors mean this pair of files cannot use copy_file_range; any other error is a real
      // failure.
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
        // Both offsets stand after what was copied so far: read/write goes on from there.
        plain_copy = true;
        continue;
      }
      return os_failure(errno);
    }
    char buffer[1 << 16];
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) return {};
    if (auto wrote = write_fully(to, std::string_view(buffer, static_cast<std::size_t>(n))); !wrote) return wrote;
  }
}

std::expected<void, std::string> sync_folder(const std::filesystem::path& folder) {
  // An empty path syncs the working folder; `owner` closes the descriptor after the fsync,
  // whatever it returns.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  FileHandle owner(fd);
  return sync_fd(fd);
}

std::expected<bool, std::string> copy_to_new_file(
    const std::filesystem::path& from, const std::filesystem::path& to,
    const std::function<std::expected<void, std::string>()>& on_created) {
  auto opened = open_regular(from, O_RDONLY);
  if (!opened) return std::unexpected(open_failure_text(opened.error()));
  FileHandle source = std::move(*opened);
  // The source is opened first, so a source that is not a regular file fails before `to` exists.
  int out = open_exclusive(to, 0644);
  // A taken name is no error: false, and nothing is removed.
  if (out == -EEXIST) return false;
  if (out < 0) return os_failure(-out);
  FileHandle target(out);
  if (on_created) {
    if (auto noted = on_created(); !noted) {
      // The target is closed before unlink so no descriptor to the removed file stays open;
      // unlink's own result is not checked.
      target = FileHandle();
      ::unlink(to.c_str());
      return std::unexpected(std::move(noted.error()));
    }
  }
  if (auto copied = copy_contents(source.get(), target.get()); !copied) {
    target = FileHandle();
    ::unlink(to.c_str());
    return std::unexpected(std::move(copied.error()));
  }
  // close is called here so that its error can be reported: the file is then removed. EINTR counts
  // as closed, as in FileHandle::close.
  if (::close(target.release()) != 0 && errno != EINTR) {
    int err = errno;
    ::unlink(to.c_str());
    return os_failure(err);
  }
  return true;
}

std::expected<void, std::string> remove_if_exists(const std::filesystem::path& path) {
  // remove() deletes a file or an empty folder.
  if (::remove(path.c_str()) == 0) return {};
  if (is_missing_error(errno)) return {};
  return os_failure(errno);
}

std::expected<void, int> check_removable(const std::filesystem::path& path) {
  struct stat file {};
  // lstat judges a link as the link itself, which is what a deletion removes.
  if (::lstat(path.c_str(), &file) != 0) {
    if (is_missing_error(errno)) return {};
    return std::unexpected(errno);
  }
  std::filesystem::path folder = path.parent_path();
  // A bare name has an empty parent_path; the working folder is then the one checked.
  if (folder.empty()) folder = ".";
  // AT_EACCESS checks with the effective ids, which the deletion itself uses.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return std::unexpected(errno);
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0) return std::unexpected(errno);
  // A sticky folder lets only the owner of a file or of the folder delete
  // it (and the superuser, who owns everything here).
  const uid_t me = ::geteuid();
  if ((dir.st_mode & S_ISVTX) != 0 && me != 0 && me != dir.st_uid && me != file.st_uid) {
    return std::unexpected(EPERM);
  }
  return {};
}

bool is_plain_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::optional<std::filesystem::path> join_plain(const std::filesystem::path& folder,
                                                std::string_view name) {
  if (!is_plain_component(name)) return std::nullopt;
  return folder / std::filesystem::path(std::string(name));
}

bool is_path_text(std::string_view text) { return text.find('\0') == std::string_view::npos; }

bool is_absolute_path_text(std::string_view text) {
  return is_path_text(text) && !text.empty() && text.front() == '/';
}

namespace {

std::optional<std::string> resolved(const std::filesystem::path& path) {
  // realpath with a null buffer returns memory that must be released with free.
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string text(real);
  std::free(real);
  return text;
}

}  // namespace

bool stays_inside(const std::filesystem::path& root, const std::filesystem::path& target) {
  struct stat info {};
  // Only a root that is missing counts as holding everything. Any other lstat failure falls
  // through to realpath.
  if (::lstat(root.c_str(), &info) != 0 && is_missing_error(errno)) return true;
  const auto real_root = resolved(root);
  if (!real_root) return false;
  // The deepest part of the target that is there (a dangling link counts).
  std::filesystem::path existing = target;
  // For root "/r" and target "/r/a/b/c" where only "/r/a" exists, this stops at "/r/a". A dangling
  // link stops the walk too; realpath then fails on it, giving false.
  while (::lstat(existing.c_str(), &info) != 0) {
    if (!is_missing_error(errno)) return false;
    std::filesystem::path parent = existing.parent_path();
    // A path with no existing part at all is outside.
    if (parent == existing || parent.empty()) return false;
    existing = std::move(parent);
  }
  const auto real = resolved(existing);
  if (!real) return false;
  if (*real == *real_root) return true;
  // The trailing "/" keeps "/data2" from matching root "/data". A root of "/" already ends in one.
  const std::string prefix = *real_root == "/" ? *real_root : *real_root + "/";
  return real->starts_with(prefix);
}

}  // namespace corvanta
