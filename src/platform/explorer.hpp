#pragma once
// Shows a folder in the desktop's file manager: the program (by default
// "xdg-open", found through PATH) started with the folder as its only
// argument, with no shell, in its own process group. The call does not wait:
// the child is reaped by a background thread and its exit status ignored.

#include <expected>
#include <filesystem>
#include <string>

namespace corvanta {

// Starts the file manager on the folder without waiting for it. A failure to
// start it is the system's description of the error alone ("No such file or
// directory").
std::expected<void, std::string> open_in_explorer(const std::filesystem::path& folder);

// The program `open_in_explorer` starts (tests put a stand-in here).
void set_explorer_program(std::string program);
std::string explorer_program();

}  // namespace corvanta
