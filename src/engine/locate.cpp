#include "engine/locate.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/text.hpp"

namespace corvanta {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool is_existing_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// `start` and then its parents, at most `count` folders, ending early at "/".
std::vector<fs::path> walk_up(fs::path start, int count) {
  std::vector<fs::path> folders;
  if (start.empty()) return folders;
  if (!start.has_filename() && start.has_relative_path()) start = start.parent_path();  // "a/b/" -> "a/b"
  fs::path p = start;
  for (int i = 0; i < count; ++i) {
    folders.push_back(p);
    fs::path parent = p.parent_path();
    if (parent.empty() || parent == p) break;
    p = parent;
  }
  return folders;
}

// An environment variable that names a file: valid UTF-8, existing, not a
// folder; a relative value is taken against the working folder.
std::optional<fs::path> from_env(const std::optional<std::string>& value, const LocateInputs& inputs) {
  if (!value || value->empty() || !is_valid_utf8(*value)) return std::nullopt;
  fs::path p(*value);
  if (p.is_relative()) {
    if (!inputs.current_dir) return std::nullopt;
    p = *inputs.current_dir / p;
  }
  if (!is_existing_file(p)) return std::nullopt;
  return p;
}

bool safe_stat(const struct stat& st) {
  const uid_t me = ::geteuid();
  if (st.st_uid != me && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<fs::path> first_trusted(const std::vector<fs::path>& candidates) {
  for (const auto& c : candidates) {
    if (is_existing_file(c) && trusted_location(c)) return c;
  }
  return std::nullopt;
}

}  // namespace

LocateInputs LocateInputs::from_process() {
  LocateInputs inputs;
  inputs.engine_env = env_value("ORBELINE_ENGINE");
  inputs.python_env = env_value("ORBELINE_PYTHON");
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec && !cwd.empty()) inputs.current_dir = cwd;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.is_absolute()) inputs.executable = exe;
  return inputs;
}

bool trusted_location(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !safe_stat(st)) return false;
  fs::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  struct stat dir {};
  return ::stat(folder.c_str(), &dir) == 0 && safe_stat(dir);
}

std::expected<fs::path, std::string> locate_worker(const LocateInputs& inputs) {
  if (auto p = from_env(inputs.engine_env, inputs)) return *p;

  std::vector<fs::path> candidates;
  if (inputs.current_dir) {
    for (const auto& folder : walk_up(*inputs.current_dir, 6)) candidates.push_back(folder / "engine" / "worker.py");
  }
  if (inputs.executable && inputs.executable->has_parent_path()) {
    for (const auto& folder : walk_up(inputs.executable->parent_path(), 6)) {
      candidates.push_back(folder / "engine" / "worker.py");
      candidates.push_back(folder / "resources" / "engine" / "worker.py");
    }
  }
  if (auto p = first_trusted(candidates)) return *p;
  return std::unexpected(std::string(kEngineMissingText));
}

std::expected<fs::path, std::string> locate_interpreter(const LocateInputs& inputs, const fs::path& worker) {
  if (auto p = from_env(inputs.python_env, inputs)) return *p;

  std::vector<fs::path> bases;
  if (worker.has_parent_path()) bases.push_back(worker.parent_path());
  if (inputs.current_dir) bases.push_back(*inputs.current_dir);
  if (inputs.executable && inputs.executable->has_parent_path()) bases.push_back(inputs.executable->parent_path());

  std::vector<fs::path> candidates;
  for (const auto& base : bases) {
    for (const auto& folder : walk_up(base, 8)) {
      candidates.push_back(folder / ".venv" / "bin" / "python");
      candidates.push_back(folder / "engine" / ".venv" / "bin" / "python");
    }
  }
  if (auto p = first_trusted(candidates)) return *p;
  return std::unexpected(std::string(kInterpreterMissingText));
}

}  // namespace corvanta
