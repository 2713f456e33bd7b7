#pragma once
// Test support: a temporary setup in which the recognition engine is our fake
// worker (tests/engine/fake_worker/main.cpp, whose header lists the scenario
// keys).
//
//   corvanta::test::FakeEngine fake(R"({"default": {"reply": {"subjects": []}}})");
//   EngineSlot slot;
//   auto subjects = engine_analyze(slot, "/photos/a.jpg", fake.settings());
//
// The fake worker program is the "interpreter" (ORBELINE_PYTHON) and the
// scenario file is the "worker script" (ORBELINE_ENGINE); "engine.log" lands
// in `data_root()`. Header-only so other test programs (sort, app) can
// include it as "engine/fake_engine.hpp"; they add
// `add_dependencies(<their tests> corvanta_fake_worker)` and may define
// CORVANTA_FAKE_WORKER="$<TARGET_FILE:corvanta_fake_worker>" (otherwise the
// program is looked for under CORVANTA_BINARY_DIR, which CTest sets).

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include "engine/engine.hpp"

namespace corvanta::test {

// The fake worker program: the build's definition when there is one, else
// below CORVANTA_BINARY_DIR (set by CTest for every test program).
inline std::filesystem::path fake_worker_program() {
#ifdef CORVANTA_FAKE_WORKER
  return CORVANTA_FAKE_WORKER;
#else
  const char* root = std::getenv("CORVANTA_BINARY_DIR");
  return std::filesystem::path(root != nullptr ? root : ".") / "tests" / "engine" / "corvanta_fake_worker";
#endif
}

// A JSON string literal for `text` (for putting paths into scenarios).
inline std::string json_quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class FakeEngine {
 public:
  explicit FakeEngine(const std::string& scenario_json = "{}") {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvanta-fake-engine-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::filesystem::create_directories(dir_ / "worker");
    std::filesystem::create_directories(dir_ / "data");
    set_scenario(scenario_json);
  }
  ~FakeEngine() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  // The temporary folder (for marker, latch and log files of the scenario).
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }
  std::filesystem::path program() const { return fake_worker_program(); }
  std::filesystem::path scenario() const { return dir_ / "worker" / "worker.py"; }
  std::filesystem::path data_root() const { return dir_ / "data"; }
  std::filesystem::path log() const { return data_root() / "engine.log"; }

  // Rewrites the scenario; a running worker keeps the one it started with.
  void set_scenario(const std::string& scenario_json) const { write_file(scenario(), scenario_json); }

  EngineSettings settings(std::chrono::milliseconds reply_limit = std::chrono::milliseconds(10'000)) const {
    EngineSettings s;
    s.data_root = data_root();
    s.reply_limit = reply_limit;
    s.stop_grace = std::chrono::milliseconds(100);
    LocateInputs inputs;
    inputs.engine_env = scenario().string();
    inputs.python_env = program().string();
    inputs.current_dir = dir_;
    s.locate = inputs;
    return s;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace corvanta::test
