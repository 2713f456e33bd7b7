#pragma once
// The engine workers that the headless tools start outlive a killed tool.
// The test process makes itself their subreaper, so that an orphaned worker
// becomes its child rather than init's; the fake worker writes its pid to a
// file at every start ("pid_file" of its scenario), and `reap_workers` ends
// and reaps every worker listed there that has become our child.

#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "engine/fake_engine.hpp"

namespace corvanta::stress {

// A whole number from the environment (the tests' knobs), or `fallback`.
inline std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 10);
}

inline bool become_subreaper() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

class WorkerReaper {
 public:
  explicit WorkerReaper(std::filesystem::path pid_file) : pid_file_(std::move(pid_file)) {}

  // Ends and reaps the listed workers that have become our children (their
  // tool is gone). A worker still running is killed: it is our child, so
  // its pid cannot have been reused by another program. A pid that is not
  // our child (yet) stays listed for the next call: its tool still runs, or
  // it ended long ago. `keep` names our own children that must not be
  // touched (tools still running). Returns the workers reaped now.
  std::size_t reap(const std::set<pid_t>& keep = {}) {
    std::istringstream lines(test::read_file(pid_file_));
    std::string line;
    std::size_t index = 0;
    while (std::getline(lines, line)) {
      if (index++ < seen_ || line.empty()) continue;
      seen_ = index;
      pending_.insert(static_cast<pid_t>(std::stol(line)));
    }
    std::size_t reaped = 0;
    for (auto it = pending_.begin(); it != pending_.end();) {
      const pid_t pid = *it;
      int status = 0;
      const pid_t state = keep.contains(pid) ? -1 : ::waitpid(pid, &status, WNOHANG);
      if (state == 0) {
        ::kill(pid, SIGKILL);
        (void)::waitpid(pid, &status, 0);
      }
      if (state == 0 || state == pid) {
        ++reaped;
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    return reaped;
  }

 private:
  std::filesystem::path pid_file_;
  std::size_t seen_ = 0;
  std::set<pid_t> pending_;
};

}  // namespace corvanta::stress
