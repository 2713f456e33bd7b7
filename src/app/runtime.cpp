/*
 * Runs posted work on threads. One command thread drains the synchronous queue in order, and three
 * lanes drain job queues: a pool, plus an engine lane and a network lane of one thread each. All
 * queues share one mutex and the stopping_ flag. stop() sets that flag, moves the waiting jobs out
 * to run their cancel callbacks, and then joins every thread.
 */
#include "app/runtime.hpp"

#include <algorithm>
#include <atomic>

#include "crash/panic.hpp"

namespace corvanta {

CommandRuntime::CommandRuntime(unsigned pool_threads) {
  // A value of 0 asks the machine: 32 hardware threads give 16, 2 give 4, and an unknown count (0)
  // gives 4.
  if (pool_threads == 0) pool_threads = std::clamp(std::thread::hardware_concurrency(), 4u, 16u);
  sync_thread_ = std::thread([this] { sync_loop(); });
  start(pool_, pool_threads);
  start(engine_, 1);
  start(network_, 1);
}

CommandRuntime::~CommandRuntime() { stop(); }

void CommandRuntime::start(Lane& lane, unsigned threads) {
  lane.threads.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) lane.threads.emplace_back([this, &lane] { lane_loop(lane); });
}

void CommandRuntime::post_sync(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    // Once stopping, synchronous work is dropped without running, and it has no cancel callback.
    if (stopping_) return;
    sync_queue_.push_back(std::move(work));
  }
  sync_ready_.notify_one();
}

void CommandRuntime::post(Lane& lane, Job job) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      lane.queue.push_back(std::move(job));
      lane.ready.notify_one();
      return;
    }
  }
  // The cancel callback runs on the posting thread after the lock is released, so it can post
  // again without deadlocking on mutex_.
  if (job.cancelled) job.cancelled();
}

void CommandRuntime::post_async(std::function<void()> work, std::function<void()> cancelled) {
  post(pool_, Job{std::move(work), std::move(cancelled)});
}

void CommandRuntime::post_engine(std::function<void()> work, std::function<void()> cancelled) {
  post(engine_, Job{std::move(work), std::move(cancelled)});
}

void CommandRuntime::post_network(std::function<void()> work, std::function<void()> cancelled) {
  post(network_, Job{std::move(work), std::move(cancelled)});
}

void CommandRuntime::stop() {
  std::deque<Job> waiting;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    for (Lane* lane : {&pool_, &engine_, &network_}) {
      for (Job& job : lane->queue) waiting.push_back(std::move(job));
      lane->queue.clear();
    }
    sync_queue_.clear();
  }
  sync_ready_.notify_all();
  for (Lane* lane : {&pool_, &engine_, &network_}) lane->ready.notify_all();
  // Cancel callbacks run outside the lock and before the joins, while jobs already running still
  // finish.
  for (Job& job : waiting) {
    if (job.cancelled) job.cancelled();
  }
  if (sync_thread_.joinable()) sync_thread_.join();
  for (Lane* lane : {&pool_, &engine_, &network_}) {
    for (auto& thread : lane->threads) {
      if (thread.joinable()) thread.join();
    }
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

void CommandRuntime::lane_loop(Lane& lane) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      lane.ready.wait(lock, [&] { return stopping_ || !lane.queue.empty(); });
      // stop empties every queue under the lock, so an empty queue after waking means the runtime
      // is stopping.
      if (lane.queue.empty()) return;  // stopping
      job = std::move(lane.queue.front());
      lane.queue.pop_front();
    }
    (void)run_guarded(lane.unit, [&] { job.work(); });
  }
}

std::uint64_t next_task_id() {
  static std::atomic<std::uint64_t> next{1};
  // fetch_add returns the old value, so ids start at 1 and concurrent callers each get a distinct
  // id.
  return next.fetch_add(1);
}

}  // namespace corvanta
