// A library that reads as a failing file system does: while a `ReadFault`
// lives, reads of one library file (by its name, in any folder) fail with
// one error number, and no remembered file is trusted (a file system that
// failed answers every stat differently).
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <utility>

#include "library/store.hpp"

namespace corvanta::test_support {

// What `stat` tells of a library file, as a file system that failed (or
// answers every stat anew) would tell it: no stamp is trusted, and every
// look at the file reads it.
inline void distrust_stamp(struct ::stat& st) {
  st.st_mtim.tv_nsec = 0;
  st.st_ctim.tv_nsec = 0;
  st.st_mtim.tv_sec = std::time(nullptr) + 60;
}

class ReadFault {
 public:
  ReadFault(std::string file, int err) {
    state() = State{std::move(file), err};
    library_read_fault = [](const std::filesystem::path& path) {
      return path.filename() == state().file ? state().err : 0;
    };
    file_stamp_probe = distrust_stamp;
  }
  ReadFault(const ReadFault&) = delete;
  ReadFault& operator=(const ReadFault&) = delete;
  ~ReadFault() {
    library_read_fault = nullptr;
    file_stamp_probe = nullptr;
  }

 private:
  struct State {
    std::string file;
    int err = 0;
  };
  static State& state() {
    static State s;
    return s;
  }
};

}  // namespace corvanta::test_support
