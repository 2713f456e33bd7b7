#include "engine/line_queue.hpp"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <exception>

#include "platform/os.hpp"
#include "platform/text.hpp"

namespace corvanta {

std::shared_ptr<LineQueue> LineQueue::create() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return nullptr;
  return std::make_shared<LineQueue>(UniqueFd(fd));
}

namespace {

// What keeping `item` in the queue costs.
std::size_t queued_size(const EngineOutputItem& item) {
  const auto* line = std::get_if<EngineLine>(&item);
  return sizeof(EngineOutputItem) + (line != nullptr ? line->text.size() : 0);
}

}  // namespace

bool LineQueue::push(EngineOutputItem item) {
  const std::size_t size = queued_size(item);
  {
    std::unique_lock lock(mutex_);
    // A worker that writes faster than its lines are taken waits on its full
    // pipe instead of filling our memory.
    room_.wait(lock, [&] { return receiver_gone_ || items_.empty() || queued_bytes_ < kEngineMaxQueuedBytes; });
    if (receiver_gone_) return false;
    queued_bytes_ += size;
    items_.push_back(std::move(item));
  }
  ready_.notify_one();
  return true;
}

void LineQueue::close_sender() {
  {
    std::lock_guard lock(mutex_);
    sender_gone_ = true;
  }
  ready_.notify_all();
}

std::optional<EngineOutputItem> LineQueue::pop_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  ready_.wait_until(lock, deadline, [&] { return !items_.empty() || sender_gone_; });
  if (items_.empty()) return std::nullopt;
  EngineOutputItem item = std::move(items_.front());
  items_.pop_front();
  queued_bytes_ -= queued_size(item);
  lock.unlock();
  room_.notify_one();
  return item;
}

void LineQueue::close_receiver() {
  {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return;
    receiver_gone_ = true;
    items_.clear();
    queued_bytes_ = 0;
  }
  room_.notify_all();
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

bool LineQueue::receiver_gone() const {
  std::lock_guard lock(mutex_);
  return receiver_gone_;
}

std::optional<std::string_view> reply_text(std::string_view line) {
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  std::string_view text = trim_unicode(line);
  while (text.starts_with(kByteOrderMark)) text = trim_unicode(text.substr(kByteOrderMark.size()));
  if (!text.starts_with('{')) return std::nullopt;
  return text;
}

namespace {

constexpr const char* kInvalidUtf8Text = "stream did not contain valid UTF-8";

// Hands one complete line to the queue. False when the reader must end.
bool deliver(LineQueue& queue, std::string line) {
  if (!is_valid_utf8(line)) {
    // A reply that is not text stops the engine; any other line is kept,
    // readable, for the log.
    if (reply_text(line)) {
      queue.push(EngineReadError{kInvalidUtf8Text});
      return false;
    }
    line = utf8_lossy(line);
  }
  return queue.push(EngineLine{std::move(line)});
}

void read_loop(int fd, LineQueue& queue, std::size_t max_line, ChildWatch* child) {
  char buffer[8192];
  std::string pending;
  std::size_t scanned = 0;  // bytes of `pending` known to hold no line feed
  pollfd fds[3] = {{fd, POLLIN, 0}, {queue.wake_fd(), POLLIN, 0}, {child != nullptr ? child->fd() : -1, POLLIN, 0}};
  for (;;) {
    for (pollfd& p : fds) p.revents = 0;
    const int ready = ::poll(fds, 3, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      queue.push(EngineReadError{os_error_text(errno)});
      return;
    }
    if (fds[1].revents != 0) return;  // the receiver is gone
    if (fds[2].revents != 0) {
      // The process ended; a helper of it may still hold the output open.
      child->reap_if_ended(true);
      fds[2].fd = -1;
    }
    if (fds[0].revents == 0) continue;

    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      queue.push(EngineReadError{os_error_text(errno)});
      return;
    }
    if (n == 0) {
      // A last line without a line feed is still a line.
      if (!pending.empty() && !deliver(queue, std::move(pending))) return;
      queue.push(EngineReadError{kEngineOutputClosed});
      return;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (;;) {
      const std::size_t nl = pending.find('\n', std::max(start, scanned));
      if (nl == std::string::npos) break;
      if (nl - start > max_line) {
        queue.push(EngineOverlongLine{max_line});
        return;
      }
      if (!deliver(queue, pending.substr(start, nl + 1 - start))) return;
      start = nl + 1;
    }
    pending.erase(0, start);
    scanned = pending.size();
    if (pending.size() > max_line) {
      queue.push(EngineOverlongLine{max_line});
      return;
    }
  }
}

// After the output has ended: waits until the process ends too, then reaps
// it, or until the receiver is gone (its owner then stops the process).
void reap_when_ended(LineQueue& queue, ChildWatch& child) {
  if (child.fd() < 0 || child.reap_if_ended(true)) return;
  pollfd fds[2] = {{queue.wake_fd(), POLLIN, 0}, {child.fd(), POLLIN, 0}};
  for (;;) {
    fds[0].revents = fds[1].revents = 0;
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[0].revents != 0) return;
    if (fds[1].revents != 0) {
      child.reap_if_ended(true);
      return;
    }
  }
}

}  // namespace

void read_engine_output(UniqueFd output, std::shared_ptr<LineQueue> queue, std::size_t max_line,
                        std::shared_ptr<ChildWatch> child) {
  try {
    read_loop(output.get(), *queue, max_line, child.get());
  } catch (const std::exception& e) {
    queue->push(EngineReadError{e.what()});
  } catch (...) {
    queue->push(EngineReadError{"the output reader failed"});
  }
  output.reset();
  queue->close_sender();
  if (child) reap_when_ended(*queue, *child);
}

}  // namespace corvanta
