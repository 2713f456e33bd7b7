#pragma once
// The unbounded first-in, first-out queue between the engine's output reader
// thread (the only sender) and the engine slot's owner (the only receiver).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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
using EngineOutputItem = std::variant<EngineLine, EngineReadError>;

class LineQueue {
 public:
  // Fails only when the wake-up descriptor cannot be made.
  static std::shared_ptr<LineQueue> create();

  // Sender side. False when the receiver is gone (the item is dropped).
  bool push(EngineOutputItem item);
  // The sender is finished (called once by the reader thread as it ends).
  void close_sender();

  // Receiver side. Waits until `deadline` for the next item; nothing when the
  // deadline passes or the sender has gone without leaving an item.
  std::optional<EngineOutputItem> pop_until(std::chrono::steady_clock::time_point deadline);
  // The receiver is gone: further pushes are refused and a reader blocked on
  // the engine's output is woken through `wake_fd`.
  void close_receiver();

  bool receiver_gone() const;
  // Readable once the receiver is gone.
  int wake_fd() const { return wake_.get(); }

  explicit LineQueue(UniqueFd wake) : wake_(std::move(wake)) {}

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<EngineOutputItem> items_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
  UniqueFd wake_;
};

// The body of the reader thread: reads `output` through an 8192-byte buffer,
// puts each line of one byte or more on `queue`, and ends with an error item
// at the end of output ("closed"), a read error or invalid UTF-8; also ends
// when the receiver is gone. Closes `output` and the sending end as it ends.
void read_engine_output(UniqueFd output, std::shared_ptr<LineQueue> queue);

}  // namespace corvanta
