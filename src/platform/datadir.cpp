/*
 * Picks the data root from environment and account data, taking only absolute paths, and falls
 * back to a private two-level folder under the temporary folder when no home folder is found.
 * find_data_root gathers the sources and hands them to find_data_root_from, which takes them as
 * plain values. It asks for the passwd entry only when neither XDG_DATA_HOME nor HOME is absolute.
 * app_data_dir and data_root_error each call find_data_root afresh, so using both repeats the
 * search and the folder checks.
 */
#include "platform/datadir.hpp"

#include <cerrno>
#include <cstdlib>
#include "platform/accounts.hpp"
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/files.hpp"
#include "platform/os.hpp"

namespace corvanta {

namespace {

constexpr const char* kFolderName = "Tarnwick";

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::filesystem::path absolute(const std::string& text) {
  // A relative or empty value counts as unset, so HOME=work/home is ignored just like a missing
  // HOME.
  if (text.empty() || text[0] != '/') return {};
  return std::filesystem::path(text);
}

std::string passwd_home() {
  const auto user = system_user(::getuid());
  return user ? user->home : std::string();
}

// The per-user base folder in the temporary folder, made private to us.
// Makes `folder` (mode 0700) unless it is there, then accepts it only when
// lstat shows a real folder owned by us; a group or others lose access.
std::expected<void, std::string> private_folder(const std::filesystem::path& folder) {
  // EEXIST is accepted here; whatever already sits at the path is judged by the lstat below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("The temporary data folder " + folder.string() +
                           " cannot be created: " + os_error_text(errno));
  }
  struct stat st {};
  // lstat rejects a symbolic link at this name, even one to a folder we own. Ownership is checked
  // against the effective uid.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected("The temporary data folder " + folder.string() +
                           " is not a folder of this user, so Corvanta keeps no files there.");
  }
  // chmod runs only when group or other bits are set: 0755 becomes 0700, while 0700 is left alone.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected("The temporary data folder " + folder.string() +
                           " cannot be made private: " + os_error_text(errno));
  }
  return {};
}

// The data root in the temporary folder: <tmp>/corvanta-<uid>/Tarnwick.
std::expected<std::filesystem::path, std::string> private_temp_root(const std::string& tmpdir) {
  std::filesystem::path temp = absolute(tmpdir);
  if (temp.empty()) temp = "/tmp";
  // Keyed by effective uid, so each effective user gets its own folder.
  std::filesystem::path folder = temp / ("corvanta-" + std::to_string(::geteuid()));
  if (auto made = private_folder(folder); !made) return std::unexpected(std::move(made.error()));
  std::filesystem::path root = folder / kFolderName;
  // Both levels go through the same checks, so the inner folder also cannot be a link or another
  // user's folder.
  if (auto made = private_folder(root); !made) return std::unexpected(std::move(made.error()));
  return root;
}

}  // namespace

std::expected<std::filesystem::path, std::string> find_data_root_from(const DataRootSources& sources) {
  std::filesystem::path base = absolute(sources.xdg_data_home);
  if (base.empty()) {
    std::filesystem::path home = absolute(sources.home);
    if (home.empty()) home = absolute(sources.passwd_home);
    if (!home.empty()) base = home / ".local" / "share";
  }
  if (base.empty()) return private_temp_root(sources.tmpdir);
  std::filesystem::path root = base / kFolderName;
  (void)create_folders(root);  // A failure shows at the first write.
  return root;
}

std::expected<std::filesystem::path, std::string> find_data_root() {
  DataRootSources sources;
  sources.xdg_data_home = env_text("XDG_DATA_HOME");
  sources.home = env_text("HOME");
  // The passwd look-up runs only when it can matter, since find_data_root_from falls back to it
  // only when both values are unusable.
  if (absolute(sources.xdg_data_home).empty() && absolute(sources.home).empty()) {
    sources.passwd_home = passwd_home();
  }
  sources.tmpdir = env_text("TMPDIR");
  return find_data_root_from(sources);
}

std::filesystem::path app_data_dir() {
  auto root = find_data_root();
  // Failure becomes the empty path; data_root_error repeats the search to get the reason.
  return root ? std::move(*root) : std::filesystem::path();
}

std::string data_root_error() {
  auto root = find_data_root();
  return root ? std::string() : std::move(root.error());
}

}  // namespace corvanta
