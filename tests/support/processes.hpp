// What the tests see of a process from /proc.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace corvanta::test_support {

// 'R', 'S', 'Z', ... or 0 when the process no longer exists.
inline char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return 0;
  return line[close + 2];
}

}  // namespace corvanta::test_support
