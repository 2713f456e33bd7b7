#pragma once
// The application: the one `AppState`, the command runtime and the command
// context, created once and never destroyed (the process ends with _exit
// when the window closes).

#include <string>
#include <string_view>

#include "app/dispatch.hpp"
#include "app/runtime.hpp"
#include "engine/app_state.hpp"

namespace corvanta {

struct Application {
  AppState state;
  CommandRuntime runtime;
  CommandContext context;

  Application();
};

// The process's application, made on first use.
Application& application();

// A start-up failure: records the crash report whose message begins
// "Corvanta failed to start", writes one line to standard error and ends
// the process with exit code 101.
[[noreturn]] void fail_start(std::string_view reason);

}  // namespace corvanta
