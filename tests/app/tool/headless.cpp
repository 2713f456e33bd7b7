// A headless front end for tests: reads one command per line from standard
// input, {"command": "...", "args": {...}}, runs it through the command
// surface, and prints one line per reply, {"ok": <value>} or {"err": "..."}.
// Each call is answered before the next line is read. The data root is
// $CORVANTA_DATA_ROOT when set, else the usual one.

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "crash/panic.hpp"
#include "engine/engine.hpp"
#include "library/store.hpp"
#include "records/json.hpp"

int main() {
  using namespace corvanta;
  const char* root_env = std::getenv("CORVANTA_DATA_ROOT");
  std::filesystem::path fixed_root = root_env ? std::filesystem::path(root_env) : std::filesystem::path();
  install_crash_hook(fixed_root.empty() ? app_data_dir() : fixed_root);
  Application& app = application();
  if (!fixed_root.empty()) app.context.data_root = [fixed_root] { return fixed_root; };

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto request = parse_json_value(line);
    std::string command;
    std::string args = "{}";
    if (request && request->is_object()) {
      if (const JsonValue* name = request->find("command"); name && name->is_string()) command = name->as_string();
      if (const JsonValue* value = request->find("args")) args = to_compact_json(*value);
    }
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::string> answer;
    invoke_handler(app.context, command, args, [&](bool ok, std::string payload) {
      std::string out;
      if (ok) {
        out = "{\"ok\":" + payload + "}";
      } else {
        out = "{\"err\":";
        append_json_string(out, payload);
        out += "}";
      }
      std::lock_guard lock(mutex);
      answer = std::move(out);
      done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return answer.has_value(); });
    std::cout << *answer << '\n' << std::flush;
  }
  std::fflush(stdout);
  // The end skips the exit handlers: the engine's helpers go here.
  kill_running_engines();
  std::_Exit(0);
}
