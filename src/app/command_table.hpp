#pragma once
// The inside of the command surface: one entry per command, and the helpers
// every command body uses to decode, record its breadcrumb, run its job and
// reply.

#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/dispatch.hpp"
#include "crash/breadcrumbs.hpp"
#include "crash/panic.hpp"
#include "records/json.hpp"
#include "records/records.hpp"

namespace corvanta::commands {

// One call in flight.
struct Call {
  CommandContext* context;
  std::string name;
  JsonValue args;
  std::string args_error;         // why the argument text did not read, where no key holds it
  ArgumentProblems arg_problems;  // keys whose values did not read, with the reasons
  std::string args_text;          // the argument text as sent, kept only when it did not read whole
  CommandReply reply;
  bool breadcrumb = false;
  std::uint64_t task = 0;  // asynchronous commands only
  // Set by a body that handed the rest of the call to another lane of the
  // runtime: what the body returns is then dropped, and the lane answers.
  bool answered_later = false;

  CommandArgs arguments() const { return CommandArgs(name, args, args_error, &arg_problems); }
  // All arguments are read: records the breadcrumb where the table says so.
  void decoded() const {
    if (breadcrumb) push_breadcrumb(name);
  }
  std::filesystem::path data_root() const { return context->data_root(); }
};

// The reply of a body: compact JSON, or the error sentence.
using Outcome = std::expected<std::string, std::string>;

// `instant`: runs at once on the thread that delivers the call, for a body
// that only hands its work to a thread of its own and never waits.
enum class Kind : std::uint8_t { sync, async, instant };

struct Command {
  std::string_view name;
  Kind kind;
  bool breadcrumb;
  Outcome (*run)(Call&);
};

// Compact JSON of a body's value.
inline std::string reply_json(std::uint32_t value) { return std::to_string(value); }
inline std::string reply_json(bool value) { return value ? "true" : "false"; }
inline std::string reply_json(const std::string& text) {
  std::string out;
  append_json_string(out, text);
  return out;
}
inline std::string reply_json(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, texts[i]);
  }
  out += ']';
  return out;
}
inline std::string reply_json(const CountOutcome& outcome) { return count_outcome_to_json(outcome); }
inline std::string reply_json(const RosterOutcome& outcome) { return roster_outcome_to_json(outcome); }
template <class T>
std::string reply_json(const T& value)
  requires requires { to_compact_json(value); }
{
  return to_compact_json(value);
}
template <class T>
std::string reply_json(const std::optional<T>& value) {
  return value ? reply_json(*value) : std::string("null");
}

// A body's result as an outcome.
template <class T>
Outcome encode(std::expected<T, std::string>&& result) {
  if (!result) return std::unexpected(std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    return std::string("null");
  } else {
    return reply_json(*result);
  }
}

// Runs the blocking job of an asynchronous command: an exception that
// escapes it is a panic, reported and answered with the task's text.
template <class F>
auto run_job(const Call& call, F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    auto text = panic_payload_text(error);
    (void)report_panic("task " + std::to_string(call.task), error, std::source_location::current(),
                       capture_stack_text());
    return std::unexpected(task_panic_text(call.task, text));
  }
}

// An import's or a watch poll's result, passed on unchanged. The photos
// filed by hand that it brought up to their whole files are learned again
// (sort/learning.hpp's `relearn_completed`) on the engine lane, after the
// reply: the import does not wait for the engine. Not once the window is
// closing, as a filing's own look learning.
std::expected<ImportSummary, std::string> relearning_completed(const Call& call, std::string_view event_id,
                                                               std::expected<ImportSummary, std::string> imported);

// The commands of each area, appended to the table.
void add_library_commands(std::vector<Command>& table);
void add_intake_commands(std::vector<Command>& table);
void add_sort_commands(std::vector<Command>& table);
void add_crash_commands(std::vector<Command>& table);
void add_filing_commands(std::vector<Command>& table);

}  // namespace corvanta::commands
