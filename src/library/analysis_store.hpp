#pragma once
// Photo analysis with the library's capture-time rule, the work queue that
// spreads analyses over the cores, and `score_missing_core`: filling in the
// quality measures of the photos of an event that lack them.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quality/analysis.hpp"

namespace corvanta {

// `analyze_photo` with `capture_seconds` as the capture-time rule.
PhotoAnalysis analyze_photo(const std::filesystem::path& path);

// Runs `job(index)` for every pushed index on worker threads while the
// caller goes on with other work. `finish` waits for every job (the caller's
// thread joins in) and passes on the first exception a job threw. With one
// thread, nothing runs before `finish`, which then runs every job in order.
class WorkQueue {
 public:
  // `threads` 0 means one per core.
  WorkQueue(unsigned threads, std::function<void(std::size_t)> job);
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  void push(std::size_t index);
  void finish();

 private:
  void work();
  bool take(std::size_t& index, bool wait);

  std::function<void(std::size_t)> job_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::size_t> pending_;
  std::size_t next_ = 0;
  bool closed_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> workers_;
};

// The worker count for `threads` (0: one per core, at least 1).
unsigned worker_count(unsigned threads);

// Measures every photo of the event that has no `sharpness`, without the
// library lock while it decodes, and stores the measures of the photos that
// still exist and still lack them. Result: how many were stored. `threads`
// as for `WorkQueue`.
std::expected<std::uint32_t, std::string> score_missing_core(const std::filesystem::path& data_root,
                                                            std::string_view event_id, unsigned threads = 0);

}  // namespace corvanta
