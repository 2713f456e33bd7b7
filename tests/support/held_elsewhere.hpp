// Another program that holds a lock file (an event's, from another data
// root or account): a child process takes an exclusive flock on the file
// and keeps it until `release` or the end of the scope.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace corvanta::test_support {

class HeldElsewhere {
 public:
  explicit HeldElsewhere(const std::filesystem::path& lock_file) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(stop_) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      char byte = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
      (void)!::write(ready[1], &byte, 1);
      (void)!::read(stop_[0], &byte, 1);
      ::_exit(0);
    }
    char byte = 0;
    held_ = child_ > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 1;
    ::close(ready[0]);
    ::close(ready[1]);
  }
  HeldElsewhere(const HeldElsewhere&) = delete;
  HeldElsewhere& operator=(const HeldElsewhere&) = delete;
  ~HeldElsewhere() { release(); }

  bool held() const { return held_; }
  void release() {
    if (child_ <= 0) return;
    char byte = 0;
    (void)!::write(stop_[1], &byte, 1);
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

 private:
  pid_t child_ = -1;
  int stop_[2] = {-1, -1};
  bool held_ = false;
};

}  // namespace corvanta::test_support
