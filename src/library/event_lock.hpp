#pragma once
// The lock of an event folder: an exclusive flock on "event.lock" in the
// event's hidden folder. The library lock keeps apart the operations of one
// data root; this one keeps apart every program that works on the event,
// whatever data root lists it (two accounts, a synced data folder).
//
// Only the holder of an event's lock changes anything in the event (cached
// thumbnails aside): writes its files, makes or deletes copies, finishes a
// filing that a killed program left. Reading needs no lock (every file is
// replaced whole): an operation that only reads takes the lock when it is
// free, and may then finish what a killed program left; when it is not, the
// operation reads the event and changes nothing in it.
//
// A library guard holds the locks of the events it took until it ends (see
// `LibraryGuard`). An operation that is to change an event takes its lock
// before it reads the event; when another program holds it, the operation
// waits a short while with the library lock let go, so that the operations
// of this data root on other events go on, and then gives up with
// `kEventBusyText`. Nobody waits for an event's lock while holding the
// library lock or another event's lock, so no two programs ever wait for
// each other in a circle.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"

namespace corvanta {

// The name of the lock file in the event's hidden folder.
inline constexpr const char* kEventLockFileName = "event.lock";

// Why a change to an event that another program holds was given up.
inline constexpr const char* kEventBusyText = "Another program is working on this event. Try again in a moment.";

// Why a change to an event whose folder is not there was refused. A drive
// that is unplugged leaves the folder it was mounted on behind, often
// writable: an event made again there would be hidden under the drive when
// it comes back, copies and catalog with it. So nothing ever makes an
// event's folder but the creation of the event.
std::string missing_event_folder_text(const std::filesystem::path& root);
// Fails with that text when nothing (or no folder) is at `root`. A folder
// that cannot be examined (no permission) passes: what is then done in it
// fails with its own error.
std::expected<void, std::string> event_folder_present(const std::filesystem::path& root);

// How long an operation that is to change an event waits for the event's
// lock while another program holds it, and how often it tries again.
struct EventLockWait {
  std::chrono::milliseconds limit{3000};
  std::chrono::milliseconds poll{20};
};
// The wait of this process (for tests: set it short).
EventLockWait event_lock_wait();
void set_event_lock_wait(EventLockWait wait);

// Where an event's lock stands after an attempt to take it.
enum class EventLockState {
  held,    // held here
  busy,    // someone else holds it
  absent,  // the event has no hidden folder: there is nothing in it to lock
};

// The mark of the programs that share one data root, from the identity of
// its open "library.lock" (0 when it cannot be told). While a program
// holds an event's lock it marks the lock file with its data root's mark
// (an open-file-description read lock on one byte at that offset), so that
// a program of the same data root that finds the event held knows it for
// the work of a fellow: one that waits for the disk with the library lock
// let go, and goes on once it took that lock back.
std::uint64_t data_root_mark(int library_lock_fd);

class EventLocks {
 public:
  EventLocks() = default;
  EventLocks(EventLocks&&) noexcept = default;
  EventLocks& operator=(EventLocks&&) = delete;
  EventLocks(const EventLocks&) = delete;
  EventLocks& operator=(const EventLocks&) = delete;
  ~EventLocks() = default;

  // The locks taken from now on bear this data root's mark (see
  // `data_root_mark`); 0: none.
  void mark_holds(std::uint64_t mark) { mark_ = mark; }

  // Takes the lock of the event folder `root` (once per event, however the
  // path names it), trying again every `wait.poll` until `wait.limit` has
  // passed while another program holds it. While an operation of this
  // program holds it, or one of another program of the same data root (one
  // that waits for the disk with the library lock let go), a `wait` with a
  // limit waits for that operation's end however long it takes, as for the
  // library lock: that is no other data root's work. `create`: the event's hidden folder
  // is made when missing (never `absent`), inside an event folder that must
  // be there. Fails with a sentence when the event folder is missing, or the
  // lock file cannot be opened or is not a regular file.
  //
  // The event folder is opened when its lock is taken, and stays open with
  // it: a lock taken through a path is held only while that path names the
  // same folder. Once it names nothing or another folder (a drive that is
  // unplugged leaves its mount point behind), this fails with
  // `missing_event_folder_text`: nothing may then be made there.
  //
  // A new lock file gets the hidden folder's read and write permissions,
  // so that every account that may write the event may lock it; one that
  // may only read the file locks it through a read-only descriptor, which
  // is all that flock needs.
  //
  // `event_id`, when not empty: the folder must be that event's (see
  // event_identity.hpp), looked at in the very folder that is locked before
  // anything is made in it; else this fails with the drive text, or with
  // why the folder cannot be read.
  std::expected<EventLockState, std::string> hold(const std::filesystem::path& root, bool create,
                                                  EventLockWait wait, std::string_view event_id = {});
  // The same, tried once.
  std::expected<EventLockState, std::string> try_hold(const std::filesystem::path& root, bool create,
                                                      std::string_view event_id = {}) {
    return hold(root, create, EventLockWait{std::chrono::milliseconds(0), std::chrono::milliseconds(0)}, event_id);
  }

  bool empty() const { return held_.empty(); }

  // The event folder `root` as opened when its lock was taken here (a
  // descriptor valid while the lock is held), for making the event's
  // folders in the very folder that is locked. Fails with the missing-folder
  // text when `root` names nothing or no longer that folder, and with an
  // empty text when the lock of `root` is not held here.
  std::expected<int, std::string> folder(const std::filesystem::path& root) const;
  // Whether the event folder `root` is gone: nothing is there, or another
  // folder than the one whose lock was taken through that path.
  bool gone(const std::filesystem::path& root) const { return !find(root).has_value(); }

  // Releases every lock held.
  void release() { held_.clear(); }

 private:
  // A lock file whose flock this program holds, known to every thread:
  // while one is alive, the lock is this program's (see `hold`).
  class HeldHere {
   public:
    HeldHere(dev_t device, ino_t inode);
    HeldHere(HeldHere&& other) noexcept;
    HeldHere& operator=(HeldHere&&) = delete;
    ~HeldHere();

   private:
    dev_t device_;
    ino_t inode_;
    bool known_ = true;
  };
  struct Held {
    dev_t device;  // of the lock file
    ino_t inode;
    dev_t root_device;  // of the event folder
    ino_t root_inode;
    std::filesystem::path root;  // the path the lock was taken through, in normal form
    HeldHere here;               // forgotten once `file` is closed
    FileHandle folder;           // the event folder (O_PATH)
    FileHandle file;             // closing it releases the flock
  };
  // The lock held here of the folder that `root` names now; none when it is
  // not held. Fails with the missing-folder text when `root` names nothing,
  // or another folder than the one a lock was taken in through that path.
  std::expected<const Held*, std::string> find(const std::filesystem::path& root) const;

  std::vector<Held> held_;
  std::uint64_t mark_ = 0;
};

}  // namespace corvanta
