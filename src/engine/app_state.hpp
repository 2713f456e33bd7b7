#pragma once
// The process-wide state the window keeps for the life of the program: sort
// progress by event, the engine slot, the event being sorted and the pause
// flag. One per process, never replaced.

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "engine/engine.hpp"
#include "records/records.hpp"

namespace corvanta {

// A value behind its own mutex; reach it only through `lock()`.
template <typename T>
class Guarded {
 public:
  class Access {
   public:
    Access(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  [[nodiscard]] Access lock() { return Access(mutex_, value_); }

 private:
  std::mutex mutex_;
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
  // The engine slot; held around each engine request and its reply. Locks
  // nest only as engine, then progress.
  Guarded<EngineSlot> engine;
  // Id of the event whose sort thread is running.
  Guarded<std::optional<std::string>> active_sort;
  // Set by pause, cleared by resume and by a new sort; read by the sort loop.
  std::atomic<bool> paused{false};
};

}  // namespace corvanta
