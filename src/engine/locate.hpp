#pragma once
// Finding the worker script "worker.py" and the Python interpreter that runs it.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/accounts.hpp"

namespace corvanta {

// The account names the safety check of a found file reads. `system()`
// asks the system's user and group data; tests give their own. An unset
// function knows nobody.
struct AccountLookup {
  std::function<std::optional<UserAccount>(uid_t)> user;
  std::function<std::optional<GroupAccount>(gid_t)> group;

  static AccountLookup system();
};

// What the search looks at. `from_process()` reads the environment
// variables, the current working folder and the running executable; tests
// fill the fields themselves.
struct LocateInputs {
  std::optional<std::string> engine_env;   // ORBELINE_ENGINE, raw bytes
  std::optional<std::string> python_env;   // ORBELINE_PYTHON, raw bytes
  std::optional<std::filesystem::path> current_dir;  // absolute
  std::optional<std::filesystem::path> executable;   // absolute path of the program
  AccountLookup accounts = AccountLookup::system();

  static LocateInputs from_process();
};

inline constexpr const char* kEngineMissingText = "The recognition engine is missing from this install.";
inline constexpr const char* kInterpreterMissingText = "The number reader is not installed with Corvanta.";

// The worker script: ORBELINE_ENGINE when it is valid UTF-8 and names an
// existing file (made absolute against `current_dir`, never canonicalised);
// otherwise "engine/worker.py" below the working folder and up to 5 of its
// parents, then below the executable's folder and up to 5 parents
// ("engine/worker.py", then "resources/engine/worker.py"). A file found by
// the walks is skipped unless `trusted_location` accepts it; when files were
// found but none was accepted, the failure names the first and says why.
std::expected<std::filesystem::path, std::string> locate_worker(const LocateInputs& inputs);

// The interpreter: ORBELINE_PYTHON under the same rule as ORBELINE_ENGINE;
// otherwise, for the bases worker folder, working folder, executable folder
// in turn, the base and up to 7 parents, ".venv/bin/python" then
// "engine/.venv/bin/python" below each. The path is kept as found (a
// symbolic link stays a link). The same safety rule applies to the walk.
std::expected<std::filesystem::path, std::string> locate_interpreter(const LocateInputs& inputs,
                                                                    const std::filesystem::path& worker);

// Whether only its owner can change `file` (links followed) and the folder
// holding it: each is owned by us or root, is not writable by others, and
// is writable by its group only when that group is the owner's own (the
// owner's primary group, of the owner's name, listing nobody else). The
// failure is the reason, e.g. "its folder can be changed by every user".
std::expected<void, std::string> trusted_location(const std::filesystem::path& file,
                                                  const AccountLookup& accounts = AccountLookup::system());

}  // namespace corvanta
