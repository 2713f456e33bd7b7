#pragma once
// Where commands run: synchronous commands one at a time, in delivery order,
// on one command thread; asynchronous commands as tasks on a pool. Work that
// waits for the recognition engine, and requests to the web service, have a
// lane (one thread, in order) each, so that they never hold the command
// thread or a pool thread while they wait. None of them ever runs on the
// window's thread.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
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
  // Work that waits for the engine lock: runs on the engine lane, after the
  // engine work posted before it. `cancelled` as for `post_async`.
  void post_engine(std::function<void()> work, std::function<void()> cancelled);
  // A request to the web service: runs on the network lane, after the
  // requests posted before it. `cancelled` as for `post_async`.
  void post_network(std::function<void()> work, std::function<void()> cancelled);

  // Lets the running work finish, cancels what waits, joins the threads.
  void stop();

 private:
  struct Job {
    std::function<void()> work;
    std::function<void()> cancelled;
  };
  // A queue of jobs and the threads that take them, first in, first out.
  struct Lane {
    std::string_view unit;  // the panic report's name for a job of the lane
    std::condition_variable ready;
    std::deque<Job> queue;
    std::vector<std::thread> threads;
  };
  void start(Lane& lane, unsigned threads);
  void post(Lane& lane, Job job);
  void sync_loop();
  void lane_loop(Lane& lane);

  std::mutex mutex_;
  std::condition_variable sync_ready_;
  std::deque<std::function<void()>> sync_queue_;
  Lane pool_{"task", {}, {}, {}};
  Lane engine_{"task", {}, {}, {}};
  Lane network_{"command", {}, {}, {}};
  bool stopping_ = false;
  std::thread sync_thread_;
};

// The process-wide number of the next asynchronous task, from 1.
std::uint64_t next_task_id();

}  // namespace corvanta
