#pragma once
// The process-wide state the window keeps for the life of the program: sort
// progress by event, the engine slot, the event being sorted and the pause
// flag. One per process, never replaced.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "engine/engine.hpp"
#include "records/records.hpp"

namespace corvanta {

// A mutex handed over in the order it was asked for (a ticket lock): a
// thread that asks while another holds it is served before anyone who asks
// later, however quickly the holder asks again after letting go.
class FairMutex {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }
  // Threads that hold the mutex or wait for it.
  std::uint64_t queued() const {
    std::lock_guard guard(mutex_);
    return next_ticket_ - serving_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

// A value behind its own mutex; reach it only through `lock()`.
template <typename T, typename Mutex = std::mutex>
class Guarded {
 public:
  class Access {
   public:
    Access(Mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }

   private:
    std::unique_lock<Mutex> lock_;
    T* value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  [[nodiscard]] Access lock() { return Access(mutex_, value_); }
  const Mutex& mutex() const noexcept { return mutex_; }

 private:
  Mutex mutex_;
  T value_{};
};

struct AppState {
  AppState() = default;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Releases the progress map, then stops a running engine (killed, reaped,
  // its pipes and line queue closed), then releases the active sort's id.
  ~AppState() {
    progress.lock()->clear();
    engine_stop(*engine.lock());
    active_sort.lock()->reset();
  }

  // Event id -> progress of its latest sort.
  Guarded<std::map<std::string, SortProgress>> progress;
  // The engine slot; held around each engine request and its reply, and
  // handed to its users in the order they asked for it, so that the sort
  // and a filing's look learning take turns photo by photo. Locks nest only
  // as engine, then progress.
  Guarded<EngineSlot, FairMutex> engine;
  // Id of the event whose sort thread is running.
  Guarded<std::optional<std::string>> active_sort;
  // Set by pause, cleared by resume and by a new sort; read by the sort loop.
  std::atomic<bool> paused{false};
};

}  // namespace corvanta
