#pragma once
// Kills a process right after the n-th file is renamed into one of the
// watched folders: a library file replaced by its atomic write, a crops
// folder put in place. Such a kill lands in the short window between a
// catalog write and the steps that follow it (deleting the copies it no
// longer records, the folder sync), which random delays seldom hit.
// Linux inotify; the watcher thread polls every few milliseconds for its
// stop, so its end is bounded.

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvanta::stress {

class RenameTrigger {
 public:
  // `pid` must stay an unreaped child of ours until this object is gone.
  RenameTrigger(const std::vector<std::filesystem::path>& folders, int nth, pid_t pid) : nth_(nth), pid_(pid) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    for (const auto& folder : folders) (void)::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
    thread_ = std::thread([this] { watch(); });
  }
  ~RenameTrigger() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  RenameTrigger(const RenameTrigger&) = delete;
  RenameTrigger& operator=(const RenameTrigger&) = delete;

  bool armed() const { return fd_ >= 0; }
  bool fired() const { return fired_.load(); }
  // The name that was renamed into place when the kill was sent.
  std::string renamed() const {
    std::lock_guard lock(mutex_);
    return renamed_;
  }

 private:
  void watch() {
    int seen = 0;
    alignas(inotify_event) char buffer[8192];
    while (!stop_.load()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; n > 0 && at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (++seen < nth_) continue;
        {
          std::lock_guard lock(mutex_);
          renamed_ = event->len > 0 ? std::string(event->name) : std::string();
        }
        // Marked before the kill: whoever sees the tool end sees the mark.
        fired_.store(true);
        ::kill(pid_, SIGKILL);
        return;
      }
    }
  }

  int fd_ = -1;
  int nth_;
  pid_t pid_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> fired_{false};
  mutable std::mutex mutex_;
  std::string renamed_;
  std::thread thread_;
};

}  // namespace corvanta::stress
