#pragma once
// Commands sent through the dispatcher without waiting, each answered into
// its own slot with the seconds it took.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch.hpp"

namespace corvanta::test {

struct Answer {
  bool ok = false;
  std::string payload;
  double seconds = 0;  // from the call to its answer
};

class CallsInFlight {
 public:
  explicit CallsInFlight(CommandContext& context) : context_(context) {}

  int send(std::string_view command, const std::string& args) {
    std::lock_guard lock(mutex_);
    const int id = next_++;
    const auto sent = std::chrono::steady_clock::now();
    invoke_handler(context_, command, args, [this, id, sent](bool ok, std::string payload) {
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
      std::lock_guard inner(mutex_);
      answers_[id] = Answer{ok, std::move(payload), seconds};
      changed_.notify_all();
    });
    return id;
  }

  // The answer, or nothing when it did not come within `limit`.
  std::optional<Answer> wait(int id, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return answers_.contains(id); })) return std::nullopt;
    return answers_[id];
  }

  // Sends and waits: the answer, or a failed one whose payload says that
  // none came within `limit`.
  Answer call(std::string_view command, const std::string& args,
              std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return wait(send(command, args), limit).value_or(Answer{false, std::string(command) + " gave no answer", 0});
  }

  bool answered(int id) {
    std::lock_guard lock(mutex_);
    return answers_.contains(id);
  }

 private:
  CommandContext& context_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, Answer> answers_;
  int next_ = 0;
};

}  // namespace corvanta::test
