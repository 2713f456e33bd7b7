#pragma once
// The library on disk: the data root, the library lock, the atomic write and
// the readers and writers of the four library files.
//
// Data root files: "events.json" (the events index) and "library.lock".
// Event folder tree: <root>/"Unsorted", <root>/"Rejected", one folder per
// competitor number, and the hidden data folder <root>/".orbeline" holding
// "event.json", "catalog.json", "gallery.json", "thumbs" and "crops".
//
// Every read-modify-write of the library files happens under the library
// lock: `lock_library` returns a guard, and every function that must run
// under the lock takes `const LibraryGuard&` as its first parameter. The
// guard also holds the lock of each event that its operation changes
// (<root>/.orbeline/event.lock, see event_lock.hpp), so programs with other
// data roots (or accounts) that list the same event folder keep out of it.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <cstdint>
#include <sys/stat.h>

#include "library/event_lock.hpp"
#include "platform/datadir.hpp"
#include "platform/files.hpp"
#include "records/event.hpp"
#include "records/records.hpp"

namespace corvanta {

// Proof that the caller holds the library lock: the process-wide mutex and,
// while it is held, an exclusive flock on "library.lock" in the data root, so
// a second running Corvanta waits too. Not re-entrant: never lock twice on
// one thread. Move-only; released when destroyed.
class LibraryGuard {
 public:
  LibraryGuard(LibraryGuard&& other) noexcept;
  LibraryGuard& operator=(LibraryGuard&&) = delete;
  LibraryGuard(const LibraryGuard&) = delete;
  LibraryGuard& operator=(const LibraryGuard&) = delete;
  ~LibraryGuard();

  // Empty when the lock file is held as well. Otherwise why it is not; the
  // writers of the library files then refuse to write (with this text), so
  // nothing another process is writing can be lost.
  const std::string& lock_file_error() const { return lock_file_error_; }

  // The lock of the event folder `root`, held from when it is taken until
  // the guard ends (see event_lock.hpp).
  //
  // `hold_event_to_write`: for an operation that is to change the event,
  // before it reads any of the event's files (the events index aside).
  // When another program holds the lock, and this guard holds no other
  // event's, the library lock is let go while this waits for it (at most
  // `event_lock_wait()`), so that operations on other events go on; it is
  // held again when this returns, whatever the outcome. An event without
  // its hidden folder has nothing to lock yet (its writers make the folder
  // and take the lock then). Fails with `kEventBusyText` when the wait ends
  // without the lock, or with why the lock cannot be taken.
  std::expected<void, std::string> hold_event_to_write(const std::filesystem::path& root) const;
  // `hold_event`: the lock held already, or taken now without waiting (the
  // writers of the event's files call it); the same failures.
  std::expected<void, std::string> hold_event(const std::filesystem::path& root) const;
  // `try_hold_event`: for an operation that only reads the event, and may
  // mend what a killed program left only when it holds the lock: true when
  // the lock is held (already, or now). Never waits, never fails.
  bool try_hold_event(const std::filesystem::path& root) const;

  // The event folder `root` as opened when its lock was taken (taken now,
  // as `hold_event`), for making the event's folders in the very folder
  // that is locked (`make_folder_at`): never the event folder itself or a
  // parent of it, and nothing on the bare mount point of a drive unplugged
  // meanwhile. Fails as `hold_event`, and with `missing_event_folder_text`
  // once `root` no longer names that folder.
  std::expected<int, std::string> event_folder(const std::filesystem::path& root) const;
  // Whether the event folder `root` is gone: nothing is there, or another
  // folder than the one whose lock this guard took through that path.
  bool event_gone(const std::filesystem::path& root) const { return events_.gone(root); }

  // The event `record` is the one that this guard's operation looks for at
  // its `root` (`find_event` tells it): from then on, its lock is taken and
  // its catalog read only in a folder that is that event's (see
  // event_identity.hpp), never in another drive's event folder of the same
  // path or in the bare folder that an unplugged drive leaves.
  //
  // An operation that reaches an event folder without looking its event up
  // is held to the same rule: the event that the events index lists at that
  // folder is expected there.
  void expect_event(const EventRecord& record) const;
  // Whether the folder at `root` is the event expected there: empty when it
  // is (or when no listed event uses the folder and a folder is there); else
  // the drive text, or why the folder cannot be read.
  std::expected<void, std::string> check_event(const std::filesystem::path& root) const;

  // Runs `wait`, a wait for the disk to take what was written in the event
  // folder `root`. While the operation lets these waits go without the
  // library lock (`DiskWaitsUnlocked`) and this guard holds the event's
  // lock, the library lock (mutex and flock) is let go meanwhile, so that
  // this program's commands on other events, and other programs, go on
  // while the disk works; it is held again when this returns. The event's
  // own lock stays held, so nothing else changes the event meanwhile: the
  // operation reads its files as it left them. Otherwise `wait` runs with
  // the library lock held.
  void wait_for_disk(const std::filesystem::path& root, const std::function<void()>& wait) const;

  // What must be on disk before the catalog of the event `root` is next
  // replaced (a filing's new copies and their folders): `write_catalog`
  // takes it and syncs it together with the new catalog's bytes, in one
  // wait, before its rename. `forget_...`: the filing was given up.
  void sync_with_next_catalog(const std::filesystem::path& root, std::vector<DurableItem> items) const;
  void forget_syncs_with_next_catalog(const std::filesystem::path& root) const;
  std::vector<DurableItem> take_syncs_with_next_catalog(const std::filesystem::path& root) const;

  // While alive, the waits for the disk of this guard's operation in the
  // event folder `root` let the library lock go (`wait_for_disk`). Only for
  // an operation that keeps nothing it read under the library lock alone
  // (the events index, the sharing queue) across those waits, and that
  // holds the event's lock: a filing transaction.
  class DiskWaitsUnlocked {
   public:
    DiskWaitsUnlocked(const LibraryGuard& guard, const std::filesystem::path& root);
    ~DiskWaitsUnlocked();
    DiskWaitsUnlocked(const DiskWaitsUnlocked&) = delete;
    DiskWaitsUnlocked& operator=(const DiskWaitsUnlocked&) = delete;

   private:
    const LibraryGuard* guard_;
    std::string root_;
  };

 private:
  friend LibraryGuard lock_library(const std::filesystem::path& data_root);
  LibraryGuard(std::unique_lock<std::mutex> lock, int fd, std::string error, std::filesystem::path data_root);
  // The library lock let go, and held again (the mutex ahead of operations
  // that have not started yet, then the flock).
  void let_go() const;
  void take_back() const;

  // While an event's lock is waited for, the library lock is let go.
  mutable std::unique_lock<std::mutex> lock_;
  mutable int fd_ = -1;
  mutable std::string lock_file_error_;
  mutable EventLocks events_;  // released before the library lock
  std::filesystem::path data_root_;  // whose index lists the events
  // The id of the event expected at each root, by the root in normal form
  // (empty: no listed event uses it).
  mutable std::map<std::string, std::string, std::less<>> expected_;
  std::string_view expected_id(const std::filesystem::path& root) const;
  // The event folders (in normal form) whose waits for the disk let the
  // library lock go, each with its count of `DiskWaitsUnlocked`.
  mutable std::map<std::string, int, std::less<>> unlocked_waits_;
  // By the event folder in normal form: see `sync_with_next_catalog`.
  mutable std::map<std::string, std::vector<DurableItem>, std::less<>> with_next_catalog_;
};

// Takes the library lock for the data root (waits for other threads and
// other processes). Creates the data root and its lock file when missing.
LibraryGuard lock_library(const std::filesystem::path& data_root);
// The same for `app_data_dir()`.
LibraryGuard lock_library();

// Durable whole-file replacement: writes the bytes to the temporary file
// beside the target (its extension replaced by "tmp": "catalog.json" through
// "catalog.tmp"), created anew with O_EXCL|O_NOFOLLOW, syncs its bytes
// (fdatasync), renames it over the target and fsyncs the folder. The folder must be there: none is
// made, so that a write into a folder that went away (its drive unplugged)
// fails instead of making it again on the bare mount point. Any failed step
// leaves the target as it was and gives the step's OS error text; after a
// failed rename the temporary file keeps the new content.
std::expected<void, std::string> write_atomic(const std::filesystem::path& target,
                                              std::string_view bytes);

// The temporary path `write_atomic` uses for a target.
std::filesystem::path temporary_path(const std::filesystem::path& target);

// Paths of the library files.
std::filesystem::path events_path(const std::filesystem::path& data_root);
std::filesystem::path event_data_dir(const std::filesystem::path& event_root);  // <root>/.orbeline
std::filesystem::path catalog_path(const std::filesystem::path& event_root);
std::filesystem::path gallery_path(const std::filesystem::path& event_root);
std::filesystem::path event_file_path(const std::filesystem::path& event_root);

// The catalog of an event that has no "catalog.json": folders "Unsorted",
// everything else empty.
Catalog default_catalog();

// The events index in file order; empty when "events.json" does not exist.
// Fails with the OS error text when it exists but cannot be read, or with
// the reader's message when it does not parse.
std::expected<std::vector<EventRecord>, std::string> read_events(
    const LibraryGuard& guard, const std::filesystem::path& data_root);
std::expected<void, std::string> write_events(const LibraryGuard& guard,
                                              const std::filesystem::path& data_root,
                                              const std::vector<EventRecord>& events);

// The first record of the index whose id equals `id` byte for byte, or
// "Event not found". The guard expects that event at its root from then on
// (`LibraryGuard::expect_event`).
std::expected<EventRecord, std::string> find_event(const LibraryGuard& guard,
                                                   const std::filesystem::path& data_root,
                                                   std::string_view id);
// The same, with the event's lock held for an operation that is to change
// it (`LibraryGuard::hold_event_to_write`), or that lock's failure.
std::expected<EventRecord, std::string> find_event_to_write(const LibraryGuard& guard,
                                                            const std::filesystem::path& data_root,
                                                            std::string_view id);

// Writes <root>/.orbeline/event.json (never read back by the library).
std::expected<void, std::string> write_event_file(const LibraryGuard& guard,
                                                  const std::filesystem::path& event_root,
                                                  const EventRecord& record);

// What `stat` tells of a file: device, inode, size, and modification and
// change times to the nanosecond. Nothing is held open, so a file replaced
// or deleted is freed at once, and an event's drive can be unmounted
// between two operations. Every replacement through `write_atomic`, by any
// process, puts another file at the path, whose change time is the time of
// its rename; an in-place write changes the times too. A path that still
// shows the same stamp names the same content, short of a rewrite or a
// replacement by a file of the same size that reuses the inode number,
// both within one tick of the file system's clock.
//
// That tick is a whole second on some file systems (ext2 and ext3, ext4
// with small inodes, a share exported from one of them: times without
// nanoseconds), long enough for another program to write the file twice
// after this one, and they reuse inode numbers. There a stamp is trusted
// only when the file had not changed for two seconds when it was taken
// (a later write then gets later times); a stamp of a newer file names no
// content, and the file is read again.
//
// The readers below remember the last record of each library file with the
// stamp of the file it came from (and the writers with the file they
// wrote), and give it again while the file is unchanged, without reading it.
class FileStamp {
 public:
  FileStamp() = default;
  // The open file's stamp; empty unless it is a regular file.
  static FileStamp of(int fd);
  // The stamp of the file at `path` now; empty unless it is a regular file.
  static FileStamp at(const std::filesystem::path& path);
  bool empty() const { return !regular_; }
  // True when `path` names a file with this very stamp, and the stamp
  // tells the file's content apart from any other (see above).
  bool still_at(const std::filesystem::path& path) const;

 private:
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_s = 0;
    long modified_ns = 0;
    std::int64_t changed_s = 0;
    long changed_ns = 0;
    static Identity of(const struct ::stat& st);
    bool operator==(const Identity&) const = default;
  };
  // `taken`: the wall clock's second just before `st` was taken.
  static FileStamp from(const struct ::stat& st, std::int64_t taken);
  bool regular_ = false;
  bool telling_ = false;  // the file had settled when stamped
  Identity identity_;
};

// For tests: when set, sees (and may change) what `stat` tells of a library
// file before `FileStamp` takes it, as a file system with a coarser clock
// would tell it.
inline void (*file_stamp_probe)(struct ::stat& st) = nullptr;

// For tests: when set, is asked before a library file (the events index,
// a catalog, a looks file, an event's own record) is opened for reading,
// and the read fails with the error number it returns, as a file system
// that is gone or failing would fail it (0: the file is read as usual).
inline int (*library_read_fault)(const std::filesystem::path& file) = nullptr;

// The event's catalog; `default_catalog()` when "catalog.json" does not
// exist, or `missing_event_folder_text` when the event's folder does not
// either, or when it is not the event that the guard expects there
// (`LibraryGuard::check_event`, which tells too why a folder cannot be read); the OS error text when it exists but cannot be read; the reader's
// message when it does not parse.
std::expected<Catalog, std::string> read_catalog(const LibraryGuard& guard,
                                                 const std::filesystem::path& event_root);
std::expected<void, std::string> write_catalog(const LibraryGuard& guard,
                                               const std::filesystem::path& event_root,
                                               const Catalog& catalog);

// The event's learned looks; an empty gallery when "gallery.json" does not
// exist or does not parse. Fails when the file exists but cannot be read (a
// later write would otherwise replace looks that are still there), and as
// `read_catalog` when the folder is not the event's.
std::expected<Gallery, std::string> read_gallery(const LibraryGuard& guard,
                                                 const std::filesystem::path& event_root);
std::expected<void, std::string> write_gallery(const LibraryGuard& guard,
                                               const std::filesystem::path& event_root,
                                               const Gallery& gallery);

// The usual start of a library operation under the lock: the event by id,
// its folder and its catalog, and, when asked for, its learned looks. Fails
// with the first of their error texts.
//
// An operation that is to change the event (`EventUse::write`) holds the
// event's lock first (`find_event_to_write`). One that only reads takes
// the lock only when it is free. Either one, when it holds the lock,
// finishes a filing that a killed program left before anything looks at
// the event's folders; without the lock nothing in the event is touched.
struct OpenEvent {
  std::filesystem::path root;
  Catalog catalog;
  Gallery gallery;  // empty unless the looks were asked for
};
enum class EventUse : bool { read, write };
enum class WithLooks : bool { no, yes };
std::expected<OpenEvent, std::string> open_event(const LibraryGuard& guard, const std::filesystem::path& data_root,
                                                 std::string_view event_id, EventUse use,
                                                 WithLooks looks = WithLooks::no);

}  // namespace corvanta
