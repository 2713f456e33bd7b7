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
#include <filesystem>
#include <sstream>
#include <string>

#include "engine/fake_engine.hpp"

namespace corvanta::stress {

inline bool become_subreaper() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

class WorkerReaper {
 public:
  explicit WorkerReaper(std::filesystem::path pid_file) : pid_file_(std::move(pid_file)) {}

  // Call only while no tool runs, once the tools that started the workers
  // have been reaped: their orphans are ours by then. A worker still running
  // is killed (it is our child, so its pid cannot have been reused). Each
  // line of the pid file is looked at once. Returns the workers reaped now.
  std::size_t reap() {
    std::size_t reaped = 0;
    std::istringstream lines(test::read_file(pid_file_));
    std::string line;
    std::size_t index = 0;
    while (std::getline(lines, line)) {
      if (index++ < seen_ || line.empty()) continue;
      seen_ = index;
      const pid_t pid = static_cast<pid_t>(std::stol(line));
      int status = 0;
      const pid_t state = ::waitpid(pid, &status, WNOHANG);
      if (state == 0) {
        ::kill(pid, SIGKILL);
        (void)::waitpid(pid, &status, 0);
        ++reaped;
      } else if (state == pid) {
        ++reaped;
      }
      // ECHILD: reaped by the tool that started it, or not ours at all.
    }
    return reaped;
  }

 private:
  std::filesystem::path pid_file_;
  std::size_t seen_ = 0;
};

}  // namespace corvanta::stress
