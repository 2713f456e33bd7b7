// The process entry of the desktop application.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app.hpp"
#include "crash/panic.hpp"
#include "engine/engine.hpp"
#include "platform/datadir.hpp"
#include "platform/process.hpp"
#include "shell/shell.hpp"

namespace {

[[noreturn]] void run(int argc, char** argv) {
  using namespace corvanta;
  // The crash hook comes first: every later failure, start-up included,
  // becomes the pending crash report.
  install_crash_hook();
  ignore_sigpipe();

  shell::ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  // How long a close waits for the page to finish its filings, in
  // milliseconds (tests shorten it).
  if (const char* limit = std::getenv("CORVANTA_FINISH_LIMIT_MS"); limit != nullptr && *limit != '\0') {
    char* end = nullptr;
    const long long ms = std::strtoll(limit, &end, 10);
    if (*end == '\0' && ms > 0) options.finish_limit = std::chrono::milliseconds(ms);
  }
#ifndef NDEBUG
  options.developer = true;
#endif
  if (!shell::init_display(&argc, &argv)) fail_start("no display could be opened");

  Application& app = application();
  shell::ShellHooks hooks;
  hooks.invoke = [&app](std::string command, std::string args, shell::Responder reply) {
    invoke_handler(app.context, command, args, std::move(reply));
  };
  hooks.on_close_requested = [&app] { app.context.closing->begin(); };
  hooks.on_close = [] { kill_running_engines(); };
  shell::run_window(std::move(hooks), options);
}

}  // namespace

int main(int argc, char** argv) { run(argc, argv); }
