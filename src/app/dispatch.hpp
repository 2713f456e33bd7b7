#pragma once
// The command surface: the named commands of the front end, their
// argument decoding, breadcrumbs and replies.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/closing.hpp"
#include "app/runtime.hpp"
#include "engine/app_state.hpp"
#include "records/json.hpp"

namespace corvanta {

// The one reply of a command call: `ok` with the reply as compact JSON, or
// not `ok` with the error sentence. Called exactly once, from any thread.
using CommandReply = std::function<void(bool ok, std::string payload)>;

struct CommandContext {
  AppState& state;
  CommandRuntime& runtime;
  // The data root, looked up afresh for every command that works on files.
  std::function<std::filesystem::path()> data_root;
  // The recognition-sharing upload check after a successful filing.
  std::function<void()> flush_telemetry;
  // The window's close, once the user has asked for it (closing.hpp).
  std::shared_ptr<WindowClosing> closing = std::make_shared<WindowClosing>();
};

// Runs one command call. False when `command` names no command (the call is
// then answered with "command {} not found"). Never blocks: the command runs
// on the runtime's command thread or pool and answers through `reply`.
bool invoke_handler(CommandContext& context, std::string_view command, std::string_view args_json,
                    CommandReply reply);

// The names of the commands, in table order.
const std::vector<std::string_view>& command_names();
// Whether the command records its name in the breadcrumb ring.
bool command_records_breadcrumb(std::string_view command);

// Keys of an argument text that did not read, each with the reason its
// value does not read (its first problem, with line and column).
using ArgumentProblems = std::map<std::string, std::string, std::less<>>;

// The arguments of one call as read from their JSON text. A text that does
// not read is read member by member where its shape allows: `values` holds
// the members that read, `problems` the others. `unreadable` is the text's
// first problem where no key's value holds it (the text's shape, a key's own
// name), or where anything follows the object.
struct DecodedArguments {
  JsonValue values = JsonValue::object();
  ArgumentProblems problems;
  std::string unreadable;
};
DecodedArguments decode_arguments(std::string_view args_json);

// Reads the arguments of one call by their camelCase keys. Each failure is
// the call's rejection text, naming the key and the command:
// "invalid args `{key}` for command `{command}`: {reason}"; a problem of the
// whole text names no key: "invalid args for command `{command}`: {reason}".
class CommandArgs {
 public:
  // `unreadable`: why the argument text did not read where no key holds the
  // problem; every key read then fails with it, naming no key, unless the
  // key's own value holds a problem. `problems`: the keys whose values did
  // not read; reading one of them fails with its reason.
  CommandArgs(std::string_view command, const JsonValue& args, std::string_view unreadable = {},
              const ArgumentProblems* problems = nullptr)
      : command_(command), args_(args), unreadable_(unreadable), problems_(problems) {}

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<std::vector<std::string>, std::string> texts(std::string_view key) const;
  // A list of ids: each one once, where it first occurs.
  std::expected<std::vector<std::string>, std::string> ids(std::string_view key) const;
  std::expected<std::uint32_t, std::string> whole(std::string_view key) const;
  std::expected<bool, std::string> flag(std::string_view key) const;
  // Null or an absent key give false.
  std::expected<bool, std::string> optional_flag(std::string_view key) const;
  // A value of a record type, or a list of them, read as the records are.
  template <class T>
  std::expected<T, std::string> record(std::string_view key) const {
    std::string error;
    const JsonValue* found = value(key, error);
    if (found == nullptr) return std::unexpected(std::move(error));
    auto read = from_json_value<T>(*found);
    if (!read) return std::unexpected(reject(key, read.error()));
    return read;
  }

  // The same for a key that may be absent or null: none then.
  template <class T>
  std::expected<std::optional<T>, std::string> optional_record(std::string_view key) const {
    if (auto rejection = unread(key)) return std::unexpected(std::move(*rejection));
    const JsonValue* found = args_.find(key);
    if (found == nullptr || found->is_null()) return std::optional<T>();
    auto read = from_json_value<T>(*found);
    if (!read) return std::unexpected(reject(key, read.error()));
    return std::optional<T>(std::move(*read));
  }

 private:
  const JsonValue* value(std::string_view key, std::string& error) const;
  // The rejection of `key` when its value, or else the whole text, did not read.
  std::optional<std::string> unread(std::string_view key) const;
  std::string reject(std::string_view key, std::string_view reason) const;

  std::string_view command_;
  const JsonValue& args_;
  std::string_view unreadable_;
  const ArgumentProblems* problems_;
};

// "task {} panicked with message {}" (the message quoted), "task {} panicked".
std::string task_panic_text(std::uint64_t task, const std::optional<std::string>& message);

}  // namespace corvanta
