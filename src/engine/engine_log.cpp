#include "engine/engine_log.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <system_error>

#include "platform/text.hpp"

namespace corvanta {

namespace fs = std::filesystem;

namespace {

// Every append to an engine log of this process, whichever handle it goes
// through (the log of an engine still copying its last errors and that of
// its successor share the file): a cut is never interleaved with a write.
std::mutex& log_mutex() {
  static std::mutex* const mutex = new std::mutex;  // never destroyed: threads may write while the process ends
  return *mutex;
}

// The longest start of `text` of at most `limit` bytes that does not end
// inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string engine_size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  constexpr std::uint64_t kKiB = std::uint64_t{1} << 10;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::expected<std::shared_ptr<EngineLog>, std::string> EngineLog::open(const fs::path& data_root,
                                                                        std::uint64_t limit) {
  std::error_code ec;
  fs::create_directories(data_root, ec);
  const fs::path path = data_root / "engine.log";
  // Read and write: a cut reads the end of the file back.
  auto opened = open_regular(path, O_RDWR | O_APPEND | O_CREAT, 0600);
  if (!opened) return std::unexpected(open_failure_text(path, opened.error()));
  return std::make_shared<EngineLog>(std::move(*opened), limit);
}

void EngineLog::append(std::string_view bytes) noexcept {
  if (bytes.empty()) return;
  if (bytes.size() > limit_ / 2) bytes.remove_prefix(bytes.size() - limit_ / 2);
  std::lock_guard lock(log_mutex());
  struct stat st {};
  if (::fstat(file_.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) + bytes.size() > limit_) {
    cut_locked(static_cast<std::uint64_t>(st.st_size));
  }
  (void)write_all(file_.get(), bytes);
}

void EngineLog::cut_locked(std::uint64_t size) noexcept {
  try {
    const std::uint64_t keep = std::min(size, limit_ / 4);
    std::string tail(static_cast<std::size_t>(keep), '\0');
    std::size_t got = 0;
    while (got < tail.size()) {
      const ssize_t n = ::pread(file_.get(), tail.data() + got, tail.size() - got,
                                static_cast<off_t>(size - keep + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    tail.resize(got);
    // From the start of a line.
    if (size > keep) {
      const auto nl = tail.find('\n');
      tail.erase(0, nl == std::string::npos ? tail.size() : nl + 1);
    }
    // In place: the appends of every other handle of the file go on at its
    // new end.
    if (::ftruncate(file_.get(), 0) != 0) return;
    const std::string note = "(earlier lines were dropped: engine.log is kept under " + engine_size_text(limit_) + ")\n";
    (void)write_all(file_.get(), note + tail);
  } catch (...) {
    // No memory for the tail: the file starts afresh.
    (void)::ftruncate(file_.get(), 0);
  }
}

void EngineLog::append_stray_line(std::string_view line) noexcept { append_output_line("not a reply: ", line); }

void EngineLog::append_late_reply(std::string_view line) noexcept { append_output_line("late reply: ", line); }

void EngineLog::append_output_line(std::string_view label, std::string_view line) noexcept {
  const std::string_view text = trim_unicode(line);
  if (text.empty()) return;
  try {
    const std::string_view copied = utf8_prefix(text, kStrayLineCopyBytes);
    std::string entry(label);
    entry += copied;
    if (copied.size() < text.size()) entry += " ... (" + std::to_string(text.size()) + " bytes in all)";
    entry += '\n';
    append(entry);
  } catch (...) {
  }
}

void CopyFinished::set() noexcept {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

bool CopyFinished::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return finished_; });
}

namespace {

void copy_errors(int errors, EngineLog& log, LineQueue& stopped) {
  char buffer[16384];
  pollfd fds[2] = {{errors, POLLIN, 0}, {stopped.wake_fd(), POLLIN, 0}};
  for (;;) {
    fds[0].revents = fds[1].revents = 0;
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(errors, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    log.append(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  // Stopped: what was written before the stop (a traceback, say) is kept;
  // a helper still writing is neither waited for nor followed for long.
  ::fcntl(errors, F_SETFL, ::fcntl(errors, F_GETFL) | O_NONBLOCK);
  for (int chunks = 0; chunks < 64; ++chunks) {
    const ssize_t n = ::read(errors, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    log.append(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

}  // namespace

void copy_engine_errors(UniqueFd errors, std::shared_ptr<EngineLog> log, std::shared_ptr<LineQueue> stopped,
                        std::shared_ptr<CopyFinished> finished) {
  copy_errors(errors.get(), *log, *stopped);
  errors.reset();
  if (finished) finished->set();
}

}  // namespace corvanta
