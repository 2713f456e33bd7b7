/*
 * Finds the worker script and its Python interpreter. An environment variable that names an
 * existing file is used outright. Otherwise fixed relative paths are tried below the working
 * folder and the executable's folder, and for the interpreter also the worker's folder, each
 * walked up through its parents. Every walked candidate goes through first_trusted, which runs
 * trusted_location and unsafe_reason on the file and its folder. A group-writable one is accepted
 * only when private_group_of, using the AccountLookup functions, shows the group is the owner's
 * own.
 */
#include "engine/locate.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/text.hpp"

namespace corvanta {

namespace fs = std::filesystem;

namespace {

// Keeps an unset variable apart from one set to an empty value, though from_env treats both as
// absent.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool is_existing_file(const fs::path& p) {
  // The error_code overload turns a missing or unexaminable path into false instead of a throw;
  // links are followed, so a link to a regular file counts.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// `start` and then its parents, at most `count` folders, ending early at "/".
std::vector<fs::path> walk_up(fs::path start, int count) {
  std::vector<fs::path> folders;
  if (start.empty()) return folders;
  // "a/b/" has an empty filename and its parent_path is "a/b", so without this step the same
  // folder would be listed twice.
  if (!start.has_filename() && start.has_relative_path()) start = start.parent_path();  // "a/b/" -> "a/b"
  fs::path p = start;
  for (int i = 0; i < count; ++i) {
    folders.push_back(p);
    fs::path parent = p.parent_path();
    // Example: walk_up("/home/u/app", 6) yields /home/u/app, /home/u, /home and /, then stops
    // because the parent of "/" is "/".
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
    // A relative value with no known working folder is dropped rather than resolved against an
    // unknown base.
    if (!inputs.current_dir) return std::nullopt;
    p = *inputs.current_dir / p;
  }
  if (!is_existing_file(p)) return std::nullopt;
  return p;
}

// Whether the group `gid` is the private group of the user `owner`: the
// owner's primary group, named like the owner, and listing nobody else.
bool private_group_of(uid_t owner, gid_t gid, const AccountLookup& accounts) {
  // With either lookup function unset, no group counts as private, so any group-writable file or
  // folder is refused.
  if (!accounts.user || !accounts.group) return false;
  const auto user = accounts.user(owner);
  if (!user || user->primary_group != gid) return false;
  const auto group = accounts.group(gid);
  if (!group || group->name != user->name) return false;
  // A group that lists no members passes; any listed name other than the owner's fails.
  for (const auto& member : group->members) {
    if (member != user->name) return false;
  }
  return true;
}

std::string group_label(gid_t gid, const AccountLookup& accounts) {
  if (accounts.group) {
    if (auto group = accounts.group(gid); group && !group->name.empty()) return group->name;
  }
  return std::to_string(gid);
}

// Empty when only the owner can change what `st` describes; else why not,
// with `what` ("the file", "its folder") as the subject.
std::string unsafe_reason(const struct stat& st, std::string_view what, const AccountLookup& accounts) {
  // Checks run owner first, then world write, then group write, so only the first problem found is
  // reported.
  const uid_t me = ::geteuid();
  if (st.st_uid != me && st.st_uid != 0) return std::string(what) + " belongs to another user";
  if ((st.st_mode & S_IWOTH) != 0) return std::string(what) + " can be changed by every user";
  if ((st.st_mode & S_IWGRP) != 0 && !private_group_of(st.st_uid, st.st_gid, accounts)) {
    return std::string(what) + " can be changed by the group " + group_label(st.st_gid, accounts);
  }
  return {};
}

// The first candidate that exists and is trusted; else, when some existed,
// a refusal naming the first of them (`kind` says what it is).
std::expected<fs::path, std::string> first_trusted(const std::vector<fs::path>& candidates,
                                                   const AccountLookup& accounts, std::string_view kind,
                                                   std::string_view missing) {
  std::optional<std::string> refusal;
  for (const auto& c : candidates) {
    if (!is_existing_file(c)) continue;
    // Candidate order is priority order: the first accepted file wins even after refused ones, and
    // only the first refusal is kept for the message.
    auto trusted = trusted_location(c, accounts);
    if (trusted) return c;
    if (!refusal) {
      refusal = std::string(kind) + " at " + utf8_lossy(c.native()) + " was not used because " + trusted.error() +
                ". Only its owner may be able to change it and its folder.";
    }
  }
  // `missing` is returned only when no candidate existed at all.
  return std::unexpected(refusal ? *refusal : std::string(missing));
}

}  // namespace

LocateInputs LocateInputs::from_process() {
  LocateInputs inputs;
  inputs.engine_env = env_value("ORBELINE_ENGINE");
  inputs.python_env = env_value("ORBELINE_PYTHON");
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec && !cwd.empty()) inputs.current_dir = cwd;
  // Only an absolute link target is kept; a failed read leaves `executable` unset and skips the
  // walks that depend on it.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.is_absolute()) inputs.executable = exe;
  return inputs;
}

AccountLookup AccountLookup::system() { return AccountLookup{system_user, system_group}; }

std::expected<void, std::string> trusted_location(const fs::path& file, const AccountLookup& accounts) {
  struct stat st {};
  // stat follows links, so the file checked is the link's target, while the folder checked is the
  // one named in `file`.
  if (::stat(file.c_str(), &st) != 0) return std::unexpected("the file could not be examined");
  if (auto why = unsafe_reason(st, "the file", accounts); !why.empty()) return std::unexpected(std::move(why));
  fs::path folder = file.parent_path();
  // A bare name such as "worker.py" has no parent path, so its folder is the working folder ".".
  if (folder.empty()) folder = ".";
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0) return std::unexpected("its folder could not be examined");
  if (auto why = unsafe_reason(dir, "its folder", accounts); !why.empty()) return std::unexpected(std::move(why));
  return {};
}

std::expected<fs::path, std::string> locate_worker(const LocateInputs& inputs) {
  // A file named by ORBELINE_ENGINE is returned without the trust check.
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
  return first_trusted(candidates, inputs.accounts, "The recognition engine", kEngineMissingText);
}

std::expected<fs::path, std::string> locate_interpreter(const LocateInputs& inputs, const fs::path& worker) {
  if (auto p = from_env(inputs.python_env, inputs)) return *p;

  std::vector<fs::path> bases;
  // The worker's own folder comes first, so an interpreter beside the worker wins over one found
  // from the working folder.
  if (worker.has_parent_path()) bases.push_back(worker.parent_path());
  if (inputs.current_dir) bases.push_back(*inputs.current_dir);
  if (inputs.executable && inputs.executable->has_parent_path()) bases.push_back(inputs.executable->parent_path());

  std::vector<fs::path> candidates;
  for (const auto& base : bases) {
    // Example: for worker /opt/app/engine/worker.py, the first tries are
    // /opt/app/engine/.venv/bin/python, /opt/app/engine/engine/.venv/bin/python, then
    // /opt/app/.venv/bin/python.
    for (const auto& folder : walk_up(base, 8)) {
      candidates.push_back(folder / ".venv" / "bin" / "python");
      candidates.push_back(folder / "engine" / ".venv" / "bin" / "python");
    }
  }
  return first_trusted(candidates, inputs.accounts, "The Python interpreter", kInterpreterMissingText);
}

}  // namespace corvanta
