#pragma once
// The per-user data root: "$XDG_DATA_HOME/Tarnwick" (when set and
// absolute), else "$HOME/.local/share/Tarnwick", else the home folder of the
// user's passwd entry joined with ".local/share/Tarnwick". Without any home
// folder it falls back to a per-user folder in the temporary folder
// ("$TMPDIR" when absolute, else "/tmp"), "corvanta-<uid>", created with mode
// 0700 and used only when lstat shows a real folder owned by this user.

#include <expected>
#include <filesystem>
#include <string>

namespace corvanta {

// Where the data root is looked for: the environment and the passwd entry.
struct DataRootSources {
  std::string xdg_data_home;  // $XDG_DATA_HOME ("" when unset)
  std::string home;           // $HOME
  std::string passwd_home;    // the home folder of the user's passwd entry
  std::string tmpdir;         // $TMPDIR
};

// The data root for the given sources (only absolute paths count), created
// with its missing parents.
std::expected<std::filesystem::path, std::string> find_data_root_from(const DataRootSources& sources);

// The data root, created with its missing parents. Fails only when no home
// folder is known and the temporary fallback is not a private folder of ours.
std::expected<std::filesystem::path, std::string> find_data_root();

// The data root as every command uses it; never fails. When `find_data_root`
// fails it returns the empty path, which every library operation refuses
// with `find_data_root`'s text (nothing is ever written relative to the
// working folder by the library). Nothing is cached: each call looks again.
std::filesystem::path app_data_dir();

// The text of why there is no data root, for callers handed the empty path.
std::string data_root_error();

}  // namespace corvanta
