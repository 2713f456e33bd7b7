#pragma once
// The first-in, first-out queue between the engine's output reader thread
// (the only sender) and the engine slot's owner (the only receiver). It
// holds about `kEngineMaxQueuedBytes`: beyond that the sender waits.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/process.hpp"

namespace corvanta {

// One line as read (line ending included).
struct EngineLine {
  std::string text;
};
// The description of the end of output.
inline constexpr const char* kEngineOutputClosed = "closed";

// A read error or the end of output ("closed"), the last item of a queue.
struct EngineReadError {
  std::string description;
};
// A line longer than `limit` bytes (its line feed not counted), or output
// that grew past `limit` without a line feed: the last item of a queue. The
// line is never held whole.
struct EngineOverlongLine {
  std::size_t limit;
};
using EngineOutputItem = std::variant<EngineLine, EngineReadError, EngineOverlongLine>;

// The longest line the reader takes, far above any real reply.
inline constexpr std::size_t kEngineMaxLineBytes = std::size_t{64} << 20;
// What the queue holds before its sender waits (lines, with what each
// costs to keep). One item always fits, however long.
inline constexpr std::size_t kEngineMaxQueuedBytes = std::size_t{1} << 20;

// The text of a line that can be a reply: without the white space and byte
// order marks (U+FEFF) before it and the white space after it. None when it
// does not then begin with "{": such a line (a library's announcement, a
// blank line) is no reply.
std::optional<std::string_view> reply_text(std::string_view line);

class LineQueue {
 public:
  // Fails only when the wake-up descriptor cannot be made.
  static std::shared_ptr<LineQueue> create();

  // Sender side. Waits while the queue is full; false when the receiver is
  // gone (the item is dropped).
  bool push(EngineOutputItem item);
  // The sender is finished (called once by the reader thread as it ends).
  void close_sender();

  // Receiver side. Waits until `deadline` for the next item; nothing when the
  // deadline passes or the sender has gone without leaving an item.
  std::optional<EngineOutputItem> pop_until(std::chrono::steady_clock::time_point deadline);
  // The receiver is gone: further pushes are refused (a waiting one too)
  // and a reader blocked on the engine's output is woken through `wake_fd`.
  void close_receiver();

  bool receiver_gone() const;
  // Readable once the receiver is gone.
  int wake_fd() const { return wake_.get(); }

  explicit LineQueue(UniqueFd wake) : wake_(std::move(wake)) {}

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<EngineOutputItem> items_;
  std::size_t queued_bytes_ = 0;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
  UniqueFd wake_;
};

// The body of the reader thread: reads `output` through an 8192-byte buffer,
// puts each line of one byte or more on `queue`, and ends with an error item
// at the end of output ("closed"), a read error or invalid UTF-8 in a line
// that can be a reply (in any other line it becomes U+FFFD); with an
// overlong item at a line longer than `max_line`; also ends when the
// receiver is gone. Closes `output` and the sending end as it ends.
//
// With a `child`, the process that writes `output`: the moment it ends
// (also after its output has ended) it is reaped, together with what is
// left of its process group, so that it never stays a defunct child (while
// the reader waits for room in a full queue, the reaping waits too).
void read_engine_output(UniqueFd output, std::shared_ptr<LineQueue> queue, std::size_t max_line = kEngineMaxLineBytes,
                        std::shared_ptr<ChildWatch> child = nullptr);

}  // namespace corvanta
