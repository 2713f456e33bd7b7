/*
 * Keeps callbacks until the close begins, then runs each one once on the thread that begins it;
 * one registered after that runs at once on its caller's thread.
 */
#include "app/closing.hpp"

#include <utility>
#include <vector>

namespace corvanta {

std::uint64_t WindowClosing::when_begun(std::function<void()> now) {
  {
    const std::lock_guard lock(mutex_);
    if (!begun_.load()) {
      const std::uint64_t id = next_++;
      waiting_.emplace(id, std::move(now));
      return id;
    }
  }
  now();
  return 0;
}

void WindowClosing::forget(std::uint64_t id) {
  const std::lock_guard lock(mutex_);
  waiting_.erase(id);
}

void WindowClosing::begin() {
  std::map<std::uint64_t, std::function<void()>> due;
  {
    const std::lock_guard lock(mutex_);
    if (begun_.exchange(true)) return;
    due.swap(waiting_);
  }
  // The callbacks run outside the lock, so one may call forget or when_begun without deadlocking
  // on the mutex.
  for (auto& [id, now] : due) now();
}

}  // namespace corvanta
