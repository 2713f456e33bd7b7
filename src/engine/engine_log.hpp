#pragma once
// "engine.log" in the data root: a start line per engine process, the
// engine's standard error, and the lines of its standard output that were
// no reply. It is kept under a size limit, so that a worker that prints in a
// loop cannot fill the disk.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/line_queue.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace corvanta {

// "64 MiB", "4 KiB" or "100 bytes": a size in the largest unit that holds
// it whole.
std::string engine_size_text(std::uint64_t bytes);

// The size "engine.log" is kept under.
inline constexpr std::uint64_t kEngineLogLimit = std::uint64_t{8} << 20;
// The longest part of one stray output line that is copied into the log.
inline constexpr std::size_t kStrayLineCopyBytes = 4096;

class EngineLog {
 public:
  // Opens "engine.log" in `data_root` for appending, creating the folder
  // (a failure ignored) and the file; never a pipe or a device found there.
  // The system's description of a failure.
  static std::expected<std::shared_ptr<EngineLog>, std::string> open(const std::filesystem::path& data_root,
                                                                     std::uint64_t limit = kEngineLogLimit);

  explicit EngineLog(FileHandle file, std::uint64_t limit) : file_(std::move(file)), limit_(limit) {}

  // Appends `bytes`. An append that would take the file past the limit
  // first cuts it, in place, to its last quarter from the start of a line,
  // under a line that says so; of bytes longer than half the limit only
  // their end is kept. A failure to write is ignored.
  void append(std::string_view bytes) noexcept;

  // Appends "not a reply: " and the text of `line` (without the white
  // space around it; a blank line is dropped), of which at most
  // `kStrayLineCopyBytes` bytes are copied.
  void append_stray_line(std::string_view line) noexcept;
  // The same with "late reply: ": a reply to a request that was answered
  // or given up before it came.
  void append_late_reply(std::string_view line) noexcept;

 private:
  void cut_locked(std::uint64_t size) noexcept;
  void append_output_line(std::string_view label, std::string_view line) noexcept;

  FileHandle file_;
  std::uint64_t limit_;
};

// Set once the thread that copies the engine's standard error has ended,
// so that stopping the engine can wait until everything the worker wrote
// before it ended is in the log.
class CopyFinished {
 public:
  void set() noexcept;
  // False when `limit` passed first.
  bool wait_for(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool finished_ = false;
};

// The body of the thread that copies the engine's standard error into
// `log`, chunk by chunk, until the stream ends. Once `stopped`'s receiver
// is gone (the engine was stopped; a helper that escaped its group may
// still hold the stream open) what the stream already holds is copied and
// the thread ends. `finished`, when given, is set as the thread ends.
void copy_engine_errors(UniqueFd errors, std::shared_ptr<EngineLog> log, std::shared_ptr<LineQueue> stopped,
                        std::shared_ptr<CopyFinished> finished = nullptr);

}  // namespace corvanta
