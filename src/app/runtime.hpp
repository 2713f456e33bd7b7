#pragma once
// Where commands run: synchronous commands one at a time, in delivery order,
// on one command thread; asynchronous commands as tasks on a pool. Neither
// ever runs on the window's thread.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvanta {

class CommandRuntime {
 public:
  // `pool_threads` 0 picks a size from the machine.
  explicit CommandRuntime(unsigned pool_threads = 0);
  ~CommandRuntime();
  CommandRuntime(const CommandRuntime&) = delete;
  CommandRuntime& operator=(const CommandRuntime&) = delete;

  // Runs after every synchronous command posted before it.
  void post_sync(std::function<void()> work);
  // Runs on a pool thread; when the runtime stops first, `cancelled` runs
  // instead (on the stopping thread).
  void post_async(std::function<void()> work, std::function<void()> cancelled);

  // Lets the running work finish, cancels what waits, joins the threads.
  void stop();

 private:
  struct Job {
    std::function<void()> work;
    std::function<void()> cancelled;
  };
  void sync_loop();
  void pool_loop();

  std::mutex mutex_;
  std::condition_variable sync_ready_;
  std::condition_variable pool_ready_;
  std::deque<std::function<void()>> sync_queue_;
  std::deque<Job> pool_queue_;
  bool stopping_ = false;
  std::thread sync_thread_;
  std::vector<std::thread> pool_;
};

// The process-wide number of the next asynchronous task, from 1.
std::uint64_t next_task_id();

}  // namespace corvanta
