#pragma once
// The lock of an event folder: an exclusive flock on "event.lock" in the
// event's hidden folder. The library lock keeps apart the operations of one
// data root; this one keeps apart every program that works on the event,
// whatever data root lists it (two accounts, a synced data folder).
//
// A library guard holds the locks of the events it touched until it ends
// (see `LibraryGuard::hold_event`): the first event lock of a guard is waited
// for; any further one is only tried, so two programs never wait for each
// other's events in a circle. Event locks are always taken after the library
// lock, never before it.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace corvanta {

// The name of the lock file in the event's hidden folder.
inline constexpr const char* kEventLockFileName = "event.lock";

class EventLocks {
 public:
  EventLocks() = default;
  EventLocks(EventLocks&& other) noexcept;
  EventLocks& operator=(EventLocks&&) = delete;
  EventLocks(const EventLocks&) = delete;
  EventLocks& operator=(const EventLocks&) = delete;
  ~EventLocks();

  // Holds the lock of the event folder `root` (once per event, however the
  // path names it). `for_write`: the event's hidden folder is created when
  // missing; otherwise an event without one has nothing to lock, which is
  // fine. Fails with a sentence when the lock file cannot be opened, or when
  // another program holds the lock and this is not the guard's first event.
  std::expected<void, std::string> hold(const std::filesystem::path& root, bool for_write);

  // Releases every lock held.
  void release();

 private:
  struct Held {
    dev_t device;
    ino_t inode;
    int fd;
  };
  std::vector<Held> held_;
};

}  // namespace corvanta
