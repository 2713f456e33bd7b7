/*
 * Makes the process's one Application on first use, binding its command context to the state,
 * runtime, data directory and telemetry flush, and reports a failed start before exiting.
 */
#include "app/app.hpp"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "crash/panic.hpp"
#include "library/store.hpp"
#include "telemetry/sharing.hpp"

namespace corvanta {

Application::Application()
    : context{state, runtime, [] { return app_data_dir(); }, [] { flush_telemetry(); }} {}

Application& application() {
  static Application* app = new Application;  // never destroyed
  return *app;
}

void fail_start(std::string_view reason) {
  std::string message = "Corvanta failed to start: " + std::string(reason);
  (void)report_panic("start-up", std::make_exception_ptr(std::runtime_error(message)),
                     std::source_location::current(), capture_stack_text());
  // _exit skips the flushing of standard streams, so stderr is flushed first or the last error
  // output could be lost.
  std::fflush(stderr);
  ::_exit(101);
}

}  // namespace corvanta
