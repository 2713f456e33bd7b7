#pragma once
// Low-level file helpers: whole-file reads that tell "missing" apart from
// every other failure, exclusive creation, durable writes, lstat checks and
// checks of single path components. Every failure is the OS error text
// "{} (os error {})".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanta {

// Leaves elements uninitialised when a container grows: memory about to be
// filled by a read is never cleared first.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      ::new (static_cast<void*>(p)) U;
    } else {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  }
};

// The bytes of a file as read.
using FileBytes = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

// Owns one file descriptor; closes it when destroyed.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  ~FileHandle();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports the error of close(2), if any.
  std::expected<void, std::string> close();

 private:
  int fd_ = -1;
};

// Opens a file that this program did not make itself (a photo on a card, a
// file in an event's hidden folder or in the data root) without ever
// waiting on what is there: the open is non-blocking, so a named pipe
// without a writer or a device cannot hold it, and fstat must then show a
// regular file; only then is O_NONBLOCK cleared again. `flags` are open(2)'s
// (O_CLOEXEC is always added; `mode` is that of a file made by O_CREAT).
// Failure: the errno value of the open or fstat, EISDIR for a folder, or
// `kNotRegularFile` for a named pipe, a socket or a device.
inline constexpr int kNotRegularFile = -1;
std::expected<FileHandle, int> open_regular(const std::filesystem::path& path, int flags, unsigned mode = 0644);

// A failure of `open_regular` in the words of the system's own: its OS
// error text, or "Not a regular file".
std::string open_failure_text(int err);
// The same for a caller that names nothing else: the OS error text, or
// "{path} is not a regular file".
std::string open_failure_text(const std::filesystem::path& path, int err);

// Only these errors mean that a path does not exist. Every other error
// (EIO, EACCES, ELOOP, ENAMETOOLONG, ...) is a real failure.
bool is_missing_error(int err);

// The whole content of a regular file (links followed), opened with
// `open_regular`; anything else is refused with "{path} is not a regular
// file".
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Reads an open file from where it stands to its end into the empty `out`.
// A regular file is read straight into `out` at the size fstat gives,
// without clearing that memory first; only a file that grew meanwhile (or
// one without a known size) is read on in pieces.
std::expected<void, std::string> read_to_end(int fd, std::string& out);

// The whole content of a file, or none when it does not exist (ENOENT,
// ENOTDIR). Any other failure to open or read it is an error, and so is
// anything but a regular file (as `read_file`).
std::expected<std::optional<std::string>, std::string> read_file_if_exists(
    const std::filesystem::path& path);

enum class FileKind { file, folder, link, other };

// What is at `path` without following a final link; none when nothing is
// there (ENOENT, ENOTDIR). Any other lstat failure is an error.
std::expected<std::optional<FileKind>, std::string> lstat_kind(const std::filesystem::path& path);

// True when `path` (links followed) is an existing folder / regular file.
bool is_existing_folder(const std::filesystem::path& path);
bool is_existing_file(const std::filesystem::path& path);

// Creates the folder and every missing parent; an existing folder is fine.
std::expected<void, std::string> create_folders(const std::filesystem::path& path);
// The same, failing with the errno value.
std::expected<void, int> make_folders(const std::filesystem::path& path);

// Creates the one folder `relative` names below the open folder `at` (a
// descriptor, O_PATH will do), never a parent of it: a missing parent fails
// with ENOENT. An existing folder is fine. Failure: the errno value.
std::expected<void, int> make_folder_at(int at, const std::filesystem::path& relative);
// Creates the folder `relative` names below the open folder `at` and its
// missing parents below `at`, one level at a time: never `at` itself or
// anything above it. A path that is absolute or climbs out ("..") fails
// with EINVAL.
std::expected<void, int> make_folders_at(int at, const std::filesystem::path& relative);
// Creates `folder` and its missing parents down from `base`, which must be
// there: never `base` itself or anything above it, so that a folder whose
// drive went away is not made again on the bare mount point. A missing
// `base` fails with ENOENT, a `folder` that is not below it with EINVAL.
std::expected<void, int> make_folders_below(const std::filesystem::path& base, const std::filesystem::path& folder);

// Creates a new file for writing, never replacing anything and never
// following a link: O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC. Fails with EEXIST's
// text when the name is taken (see `name_taken`).
std::expected<FileHandle, std::string> create_exclusive(const std::filesystem::path& path,
                                                      unsigned mode = 0644);

// Writes every byte (retrying short writes and EINTR).
std::expected<void, std::string> write_fully(int fd, std::string_view bytes);

// fsync of an open file, and of a folder by path.
std::expected<void, std::string> sync_fd(int fd);
std::expected<void, std::string> sync_folder(const std::filesystem::path& folder);
// fdatasync of an open file: its bytes and its size, not its times.
std::expected<void, std::string> sync_data(int fd);

// Starts writing the open file's bytes to the disk without waiting for
// them (sync_file_range, SYNC_FILE_RANGE_WRITE): a later `sync_data` then
// finds them written or on their way. Best effort: nothing to report.
void start_writeback(int fd);

// What is to be on disk: the bytes and size of a file (fdatasync), or the
// entries of a folder (fsync). A file is given open (`fd`) or by its path,
// which is then opened for the sync without following a link.
struct DurableItem {
  enum class Kind { file_data, folder_entries };
  Kind kind = Kind::file_data;
  std::filesystem::path path;
  int fd = -1;

  static DurableItem file(std::filesystem::path path) { return {Kind::file_data, std::move(path), -1}; }
  static DurableItem open_file(int fd, std::filesystem::path path = {}) {
    return {Kind::file_data, std::move(path), fd};
  }
  static DurableItem folder(std::filesystem::path path) { return {Kind::folder_entries, std::move(path), -1}; }
};
struct DurableFailure {
  std::size_t index = 0;  // of the first item, in list order, that failed
  std::string error;      // the OS error text of its open or sync
};
// Puts every item on disk, and nothing else: no other file's bytes are
// waited for. Many items are synced at once, on up to `kDurableThreads`
// threads (this one among them): the disk answers a batch of syncs in
// about the time of one. A folder on a file system that cannot sync
// folders (EINVAL, EROFS, ENOTSUP) is no failure: nothing more can be done
// for it.
inline constexpr std::size_t kDurableThreads = 8;
std::expected<void, DurableFailure> make_all_durable(std::span<const DurableItem> items);

// Copies what is left of `from` to `to` (copy_file_range, else read/write);
// the descriptors stay open. Failure: the OS error text.
std::expected<void, std::string> copy_contents(int from, int to);

// Copies `from`, which must be a regular file (`open_regular`: anything else
// fails with "Not a regular file" before `to` is made), into a new file `to`
// created with `create_exclusive`.
// `on_created` runs once `to` exists (still empty), before anything is
// copied; its failure removes the file and is the result.
// Result: true when copied, false when `to` already existed (nothing was
// touched). On any other failure the partial file is removed and the error
// text of the failing step is returned. The source is only read.
std::expected<bool, std::string> copy_to_new_file(
    const std::filesystem::path& from, const std::filesystem::path& to,
    const std::function<std::expected<void, std::string>()>& on_created = {});

// Removes a file or an empty folder; a missing one is fine.
std::expected<void, std::string> remove_if_exists(const std::filesystem::path& path);

// Whether this process may delete the file at `path` now, as far as its
// folder tells: write and search permission on the folder (EACCES, or EROFS
// on a read-only file system), and in a sticky folder ownership of the file
// or the folder (EPERM). A missing file is fine. Failure: the errno value
// that the deletion would give. A deletion can still fail for other reasons
// (an immutable file, an I/O error).
std::expected<void, int> check_removable(const std::filesystem::path& path);

// A name that can be joined under a folder as exactly one entry of it:
// not empty, not "." or "..", no "/" and no NUL byte.
bool is_plain_component(std::string_view name);

// `folder` joined with `name` when `name` is one plain component, else none.
std::optional<std::filesystem::path> join_plain(const std::filesystem::path& folder,
                                                std::string_view name);

// Whether a text can be handed to the system as a path: it holds no NUL
// byte (the system would stop reading there and act on another path).
bool is_path_text(std::string_view text);
// The same, and an absolute path, whose meaning does not depend on the
// working folder.
bool is_absolute_path_text(std::string_view text);

// Whether `target`, a path below `root`, still lies inside `root` when every
// link on the way is followed: the deepest part of it that exists resolves
// to `root` or to something inside it. A link that leads elsewhere, or
// nowhere, fails. A `root` that does not exist holds nothing yet, so
// everything below it stays inside.
bool stays_inside(const std::filesystem::path& root, const std::filesystem::path& target);

}  // namespace corvanta
