#pragma once
// Finding the worker script "worker.py" and the Python interpreter that runs it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace corvanta {

// What the search looks at. `from_process()` reads the environment
// variables, the current working folder and the running executable; tests
// fill the fields themselves.
struct LocateInputs {
  std::optional<std::string> engine_env;   // ORBELINE_ENGINE, raw bytes
  std::optional<std::string> python_env;   // ORBELINE_PYTHON, raw bytes
  std::optional<std::filesystem::path> current_dir;  // absolute
  std::optional<std::filesystem::path> executable;   // absolute path of the program

  static LocateInputs from_process();
};

inline constexpr const char* kEngineMissingText = "The recognition engine is missing from this install.";
inline constexpr const char* kInterpreterMissingText = "The number reader is not installed with Corvanta.";

// The worker script: ORBELINE_ENGINE when it is valid UTF-8 and names an
// existing file (made absolute against `current_dir`, never canonicalised);
// otherwise "engine/worker.py" below the working folder and up to 5 of its
// parents, then below the executable's folder and up to 5 parents
// ("engine/worker.py", then "resources/engine/worker.py"). A file found by
// the walks is skipped unless it and its folder are owned by us or root and
// writable by nobody else.
std::expected<std::filesystem::path, std::string> locate_worker(const LocateInputs& inputs);

// The interpreter: ORBELINE_PYTHON under the same rule as ORBELINE_ENGINE;
// otherwise, for the bases worker folder, working folder, executable folder
// in turn, the base and up to 7 parents, ".venv/bin/python" then
// "engine/.venv/bin/python" below each. The path is kept as found (a
// symbolic link stays a link). The same ownership rule applies to the walk.
std::expected<std::filesystem::path, std::string> locate_interpreter(const LocateInputs& inputs,
                                                                    const std::filesystem::path& worker);

// True when `file` and the folder holding it are owned by us or root and
// writable neither by group nor by others (links followed for the file).
bool trusted_location(const std::filesystem::path& file);

}  // namespace corvanta
