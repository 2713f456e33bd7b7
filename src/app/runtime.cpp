#include "app/runtime.hpp"

#include <algorithm>
#include <atomic>

#include "crash/panic.hpp"

namespace corvanta {

CommandRuntime::CommandRuntime(unsigned pool_threads) {
  if (pool_threads == 0) pool_threads = std::clamp(std::thread::hardware_concurrency(), 4u, 16u);
  sync_thread_ = std::thread([this] { sync_loop(); });
  pool_.reserve(pool_threads);
  for (unsigned i = 0; i < pool_threads; ++i) pool_.emplace_back([this] { pool_loop(); });
}

CommandRuntime::~CommandRuntime() { stop(); }

void CommandRuntime::post_sync(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    sync_queue_.push_back(std::move(work));
  }
  sync_ready_.notify_one();
}

void CommandRuntime::post_async(std::function<void()> work, std::function<void()> cancelled) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      pool_queue_.push_back(Job{std::move(work), std::move(cancelled)});
      pool_ready_.notify_one();
      return;
    }
  }
  if (cancelled) cancelled();
}

void CommandRuntime::stop() {
  std::deque<Job> waiting;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    waiting.swap(pool_queue_);
    sync_queue_.clear();
  }
  sync_ready_.notify_all();
  pool_ready_.notify_all();
  for (Job& job : waiting) {
    if (job.cancelled) job.cancelled();
  }
  if (sync_thread_.joinable()) sync_thread_.join();
  for (auto& thread : pool_) {
    if (thread.joinable()) thread.join();
  }
}

void CommandRuntime::sync_loop() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      sync_ready_.wait(lock, [this] { return stopping_ || !sync_queue_.empty(); });
      if (stopping_) return;
      work = std::move(sync_queue_.front());
      sync_queue_.pop_front();
    }
    // A command that panics has already answered or will never answer; the
    // report is written and the thread goes on with the next command.
    (void)run_guarded("command", [&] { work(); });
  }
}

void CommandRuntime::pool_loop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      pool_ready_.wait(lock, [this] { return stopping_ || !pool_queue_.empty(); });
      if (pool_queue_.empty()) return;  // stopping
      job = std::move(pool_queue_.front());
      pool_queue_.pop_front();
    }
    (void)run_guarded("task", [&] { job.work(); });
  }
}

std::uint64_t next_task_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

}  // namespace corvanta
