// A window whose command hook throws for the command "throw": shows that an
// exception in the bridge's callbacks never crosses into GTK or WebKit but
// becomes the pending crash report and the call's rejection. "bad-bytes" and
// "bad-error" answer with text that is not UTF-8; "signals" answers which
// claimed fatal signals the crash hook does not hold and which it shares with
// another handler; every other command answers its own name.

#include <cstring>
#include <string.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "crash/panic.hpp"
#include "shell/shell.hpp"

int main(int argc, char** argv) {
  using namespace corvanta;
  install_crash_hook();
  shell::ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  if (!shell::init_display(&argc, &argv)) return 101;
  shell::ShellHooks hooks;
  hooks.invoke = [](std::string command, std::string, shell::Responder reply) {
    if (command.size() == 5 && std::memcmp(command.data(), "throw", 5) == 0) throw std::runtime_error("the hook gave up");
    // Replies that are not UTF-8 (a stray byte of a file name, say).
    if (command.size() == 9 && std::memcmp(command.data(), "bad-bytes", 9) == 0) {
      reply(true, "\"caf\xe9 \xff\"");
      return;
    }
    if (command.size() == 9 && std::memcmp(command.data(), "bad-error", 9) == 0) {
      reply(false, "No photo at /card/caf\xe9.jpg");
      return;
    }
    if (command.size() == 7 && std::memcmp(command.data(), "signals", 7) == 0) {
      auto names = [](const std::vector<int>& signals) {
        std::string list = "[";
        for (int sig : signals) list += std::string(list.size() > 1 ? "," : "") + "\"" + sigabbrev_np(sig) + "\"";
        return list + "]";
      };
      reply(true, "{\"notHeld\":" + names(fatal_signals_not_held()) + ",\"shared\":" + names(fatal_signals_shared()) +
                      "}");
      return;
    }
    reply(true, "\"" + command + "\"");
  };
  shell::run_window(std::move(hooks), options);
}
