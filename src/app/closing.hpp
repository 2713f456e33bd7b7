#pragma once
// The window's close as the commands see it. Once the user has asked the
// window to close, the page finishes the filings it has sent or queued, and
// the window ends when they are done: from then on a filing answers as soon
// as its photos are moved, without waiting for the look learning, and the
// filings already waiting for theirs answer at once. A learning under way
// goes on until the process ends; one not begun is not run. The photos are
// where they were typed for either way; what is lost is only the look that
// a later sort or filing would have matched against.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace corvanta {

class WindowClosing {
 public:
  // Whether the close has begun.
  bool begun() const { return begun_.load(); }

  // Runs `now` when the close begins, on the thread that begins it; at once,
  // on this thread, when it has begun already (then 0 is returned). Gives
  // the id that `forget` takes.
  std::uint64_t when_begun(std::function<void()> now);
  // `now` of `when_begun` is not run any more (0 does nothing).
  void forget(std::uint64_t id);

  // Begins the close: runs every `now` waiting, once. Later calls do nothing.
  void begin();

 private:
  std::atomic<bool> begun_{false};
  std::mutex mutex_;
  std::map<std::uint64_t, std::function<void()>> waiting_;
  std::uint64_t next_ = 1;
};

}  // namespace corvanta
