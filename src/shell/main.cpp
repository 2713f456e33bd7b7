// The process entry of the desktop application.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/shell.hpp"

int main(int argc, char** argv) {
  corvanta::shell::ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
#ifndef NDEBUG
  options.developer = true;
#endif
  if (!corvanta::shell::init_display(&argc, &argv)) {
    std::fputs("Corvanta failed to start: no display could be opened\n", stderr);
    return 101;
  }
  corvanta::shell::ShellHooks hooks;
  hooks.invoke = [](std::string command, std::string, corvanta::shell::Responder reply) {
    reply(false, "command " + command + " not found");
  };
  corvanta::shell::run_window(std::move(hooks), options);
}
