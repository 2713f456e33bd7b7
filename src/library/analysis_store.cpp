/*
 * Fills in the missing quality measures of an event's photos in three steps. The photos that lack
 * sharpness are collected under the library lock. Each file is then measured without the lock,
 * spread over threads by WorkQueue. Finally the lock is taken again and results go only into
 * photos that still exist and still lack a measure. UnmeasurableFiles is shared by every call in
 * the process and skips files already found unmeasurable while their size and mtime stay the same.
 */
#include "library/analysis_store.hpp"

#include <sys/stat.h>

#include <optional>
#include <unordered_map>
#include <utility>

#include "library/capture_time.hpp"
#include "library/filing.hpp"
#include "library/store.hpp"

namespace corvanta {

// The rule counts a text as a capture time exactly when capture_seconds can turn it into seconds.
PhotoAnalysis analyze_photo(const std::filesystem::path& path) {
  return analyze_photo(path, [](std::string_view text) { return capture_seconds(text).has_value(); });
}

unsigned worker_count(unsigned threads) {
  if (threads != 0) return threads;
  // hardware_concurrency may report 0 when it cannot tell, so the result is never below 1; 0 on an
  // eight-core machine gives 8.
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

WorkQueue::WorkQueue(unsigned threads, std::function<void(std::size_t)> job) : job_(std::move(job)) {
  const unsigned count = worker_count(threads);
  // With one worker no thread is started: pushed indexes pile up in pending_ until finish runs
  // them on the caller's thread in push order.
  if (count <= 1) return;
  workers_.reserve(count);
  for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
}

WorkQueue::~WorkQueue() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    next_ = pending_.size();  // drop what was not started
  }
  ready_.notify_all();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
}

void WorkQueue::push(std::size_t index) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(index);
  }
  ready_.notify_one();
}

// Hands out pending_ in push order through the cursor next_, which only grows; workers wait until
// an index is there or the queue is closed, while finish never waits.
bool WorkQueue::take(std::size_t& index, bool wait) {
  std::unique_lock lock(mutex_);
  if (wait) ready_.wait(lock, [this] { return next_ < pending_.size() || closed_; });
  if (next_ >= pending_.size()) return false;
  index = pending_[next_++];
  return true;
}

void WorkQueue::work() {
  std::size_t index = 0;
  while (take(index, true)) {
    try {
      job_(index);
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
  }
}

void WorkQueue::finish() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
  // The caller's thread helps with what is left.
  std::size_t index = 0;
  // The caller stops as soon as every index is handed out, even while workers are still running
  // theirs.
  while (take(index, false)) {
    try {
      job_(index);
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
  }
  for (auto& t : workers_) t.join();
  workers_.clear();
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

namespace {

// Files whose content was read and found unmeasurable in this process (a RAW
// file without a usable preview must be read whole to tell), by path, size
// and modification time: the next event opening passes over them without
// reading them again. Files that could not be read are not remembered.
class UnmeasurableFiles {
 public:
  static UnmeasurableFiles& instance() {
    static auto* files = new UnmeasurableFiles;  // never destroyed: used until _exit
    return *files;
  }
  // A file counts as known only while its current size and mtime match the recorded ones; a
  // changed file, or one that cannot be stat'ed, is measured again.
  bool contains(const std::filesystem::path& path) {
    const auto id = identity(path);
    if (!id) return false;
    std::lock_guard lock(mutex_);
    const auto it = known_.find(path.native());
    return it != known_.end() && it->second == *id;
  }
  void add(const std::filesystem::path& path) {
    const auto id = identity(path);
    if (!id) return;
    std::lock_guard lock(mutex_);
    known_[path.native()] = *id;
  }

 private:
  using Identity = std::pair<std::int64_t, std::int64_t>;  // size, mtime in ns
  static std::optional<Identity> identity(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return Identity{st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
  }
  std::mutex mutex_;
  std::unordered_map<std::string, Identity> known_;
};

}  // namespace

std::expected<std::uint32_t, std::string> score_missing_core(const std::filesystem::path& data_root,
                                                            std::string_view event_id, unsigned threads) {
  struct Work {
    std::string id;
    std::filesystem::path file;
    std::optional<QualityMetrics> metrics;
  };
  std::vector<Work> work;
  {
    const LibraryGuard guard = lock_library(data_root);
    const auto event = find_event(guard, data_root, event_id);
    if (!event) return std::unexpected(event.error());
    const std::filesystem::path root = event->root;
    const auto catalog = read_catalog(guard, root);
    if (!catalog) return std::unexpected(catalog.error());
    for (const Photo& photo : catalog->photos) {
      if (photo.sharpness) continue;
      if (auto file = locate_photo_file(root, photo)) work.push_back({photo.id, std::move(*file), std::nullopt});
    }
  }

  // Without the lock: a file whose content can never be measured (WebP, say)
  // is told from its first bytes.
  WorkQueue queue(threads, [&work](std::size_t i) {
    // Each job writes only its own work[i], and the vector is not resized until finish returns, so
    // the jobs need no lock of their own.
    UnmeasurableFiles& unmeasurable = UnmeasurableFiles::instance();
    if (unmeasurable.contains(work[i].file)) return;
    const auto measured = try_measure_photo_file(work[i].file);
    if (!measured) return;  // unreadable now: tried again next time
    work[i].metrics = *measured;
    // An empty inner result marks the file unmeasurable, so the next call skips it unread.
    if (!work[i].metrics) unmeasurable.add(work[i].file);
  });
  for (std::size_t i = 0; i < work.size(); ++i) queue.push(i);
  queue.finish();
  std::erase_if(work, [](const Work& w) { return !w.metrics; });
  if (work.empty()) return 0u;

  const LibraryGuard guard = lock_library(data_root);
  // The event and catalog are read again under the new lock, since they may have changed while it
  // was let go.
  const auto event = find_event_to_write(guard, data_root, event_id);
  if (!event) return std::unexpected(event.error());
  const std::filesystem::path root = event->root;
  auto catalog = read_catalog(guard, root);
  if (!catalog) return std::unexpected(catalog.error());
  std::uint32_t stored = 0;
  for (const Work& w : work) {
    auto it = std::find_if(catalog->photos.begin(), catalog->photos.end(), [&](const Photo& p) { return p.id == w.id; });
    // Matched by id; a photo that was removed, or measured meanwhile by someone else, is skipped
    // and not counted.
    if (it == catalog->photos.end() || it->sharpness) continue;
    it->sharpness = w.metrics->sharpness;
    it->mean_luma = w.metrics->mean_luma;
    it->highlight_clip = w.metrics->highlight_clip;
    ++stored;
  }
  if (stored != 0) {
    if (auto written = write_catalog(guard, root, *catalog); !written) return std::unexpected(written.error());
  }
  return stored;
}

}  // namespace corvanta
