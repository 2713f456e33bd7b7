#pragma once
// Test support for commands that reach the recognition engine in this
// process: the fake worker found through the same variables as the real
// one, and a wait for the worker's marker files.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

#include "app/runtime.hpp"
#include "engine/fake_engine.hpp"

namespace corvanta::test {

// Sets ORBELINE_ENGINE and ORBELINE_PYTHON to the fake worker for the life
// of the object.
class EngineVariables {
 public:
  explicit EngineVariables(const FakeEngine& engine) {
    ::setenv("ORBELINE_ENGINE", engine.scenario().c_str(), 1);
    ::setenv("ORBELINE_PYTHON", engine.program().c_str(), 1);
  }
  ~EngineVariables() {
    ::unsetenv("ORBELINE_ENGINE");
    ::unsetenv("ORBELINE_PYTHON");
  }
  EngineVariables(const EngineVariables&) = delete;
  EngineVariables& operator=(const EngineVariables&) = delete;
};

// Waits until the file exists; false after `limit`.
inline bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// However a test ends, the engine held by a latch file lets go, then the
// runtime stops while the answers can still be taken.
class OpenLatchAtEnd {
 public:
  OpenLatchAtEnd(std::filesystem::path latch, CommandRuntime& runtime) : latch_(std::move(latch)), runtime_(runtime) {}
  ~OpenLatchAtEnd() {
    write_file(latch_, "");
    runtime_.stop();
  }
  OpenLatchAtEnd(const OpenLatchAtEnd&) = delete;
  OpenLatchAtEnd& operator=(const OpenLatchAtEnd&) = delete;

 private:
  std::filesystem::path latch_;
  CommandRuntime& runtime_;
};

}  // namespace corvanta::test
