/*
 * Starts a configurable file-manager program on a folder without waiting for it. The program name
 * is a process-wide string guarded by its own mutex, so it can be set and read from any thread.
 * open_in_explorer copies the name under that lock and resolves it the way a shell searches PATH.
 * It then hands the result to spawn_process and leaves the child to be reaped in the background.
 * Each failure becomes os_error_description's text for the errno value.
 */
#include "platform/explorer.hpp"

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <unistd.h>

#include "platform/os.hpp"
#include "platform/process.hpp"

namespace corvanta {

namespace {

std::mutex& program_mutex() {
  static auto* mutex = new std::mutex;  // Lives until the process ends.
  return *mutex;
}

std::string& program_name() {
  static auto* name = new std::string("xdg-open");
  return *name;
}

// A program name without "/" is looked up in PATH, as a shell would.
std::expected<std::filesystem::path, int> resolve_program(const std::string& program) {
  if (program.empty()) return std::unexpected(ENOENT);
  if (program.find('/') != std::string::npos) return std::filesystem::path(program);
  const char* path_env = std::getenv("PATH");
  // With PATH unset, only these three folders are searched.
  std::string_view search = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
  int error = ENOENT;
  while (true) {
    std::size_t end = search.find(':');
    std::string_view folder = search.substr(0, end);
    std::filesystem::path candidate =
        std::filesystem::path(folder.empty() ? "." : std::string(folder)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    // ENOENT and ENOTDIR only mean the program is not in this folder. Any other error, such as
    // EACCES on a file without execute permission, is kept and reported if no later folder has the
    // program.
    if (errno != ENOENT && errno != ENOTDIR) error = errno;
    if (end == std::string_view::npos) break;
    search.remove_prefix(end + 1);
  }
  return std::unexpected(error);
}

}  // namespace

void set_explorer_program(std::string program) {
  std::lock_guard lock(program_mutex());
  program_name() = std::move(program);
}

std::string explorer_program() {
  std::lock_guard lock(program_mutex());
  return program_name();
}

std::expected<void, std::string> open_in_explorer(const std::filesystem::path& folder) {
  auto program = resolve_program(explorer_program());
  if (!program) return std::unexpected(os_error_description(program.error()));
  SpawnOptions options;
  options.program = std::move(*program);
  options.args = {folder.string()};
  auto child = spawn_process(options);
  if (!child) return std::unexpected(os_error_description(child.error().error));
  child->reap_in_background();  // Never waited for; its exit status is not read.
  return {};
}

}  // namespace corvanta
