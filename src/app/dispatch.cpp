#include "app/dispatch.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_set>

#include "app/command_table.hpp"

namespace corvanta {

namespace {

using commands::Command;

const std::vector<Command>& table() {
  static const std::vector<Command>* entries = [] {
    auto* list = new std::vector<Command>;  // lives until the process ends
    commands::add_library_commands(*list);
    commands::add_sort_commands(*list);
    commands::add_intake_commands(*list);
    commands::add_crash_commands(*list);
    commands::add_filing_commands(*list);
    return list;
  }();
  return *entries;
}

const Command* find_command(std::string_view name) {
  for (const Command& command : table()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

void answer(const CommandReply& reply, commands::Outcome outcome) {
  if (outcome) {
    reply(true, std::move(*outcome));
  } else {
    reply(false, std::move(outcome.error()));
  }
}

}  // namespace

std::string task_panic_text(std::uint64_t task, const std::optional<std::string>& message) {
  std::string text = "task " + std::to_string(task) + " panicked";
  if (message) {
    text += " with message ";
    append_json_string(text, *message);
  }
  return text;
}

const std::vector<std::string_view>& command_names() {
  static const std::vector<std::string_view>* names = [] {
    auto* list = new std::vector<std::string_view>;
    for (const Command& command : table()) list->push_back(command.name);
    return list;
  }();
  return *names;
}

bool command_records_breadcrumb(std::string_view name) {
  const Command* command = find_command(name);
  return command != nullptr && command->breadcrumb;
}

bool invoke_handler(CommandContext& context, std::string_view name, std::string_view args_json,
                    CommandReply reply) {
  const Command* command = find_command(name);
  if (command == nullptr) {
    reply(false, "command " + std::string(name) + " not found");
    return false;
  }
  auto call = std::make_shared<commands::Call>();
  call->context = &context;
  call->name = std::string(name);
  call->reply = std::move(reply);
  call->breadcrumb = command->breadcrumb;
  auto args = parse_json_value(args_json);
  // Arguments that are not an object hold none of the keys. Arguments that
  // do not parse fail every key with the reader's description.
  if (args && args->is_object()) call->args = std::move(*args);
  if (!args) call->args_error = std::move(args.error());

  auto body = [call, run = command->run] {
    commands::Outcome outcome = run(*call);
    if (!call->answered_later) answer(call->reply, std::move(outcome));
  };
  if (command->kind == commands::Kind::sync) {
    context.runtime.post_sync(std::move(body));
  } else {
    call->task = next_task_id();
    context.runtime.post_async(
        std::move(body),
        [call] { call->reply(false, "task " + std::to_string(call->task) + " was cancelled"); });
  }
  return true;
}

// --- argument decoding -------------------------------------------------------------

std::string CommandArgs::reject(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + std::string(reason);
}

const JsonValue* CommandArgs::value(std::string_view key, std::string& error) const {
  if (!unreadable_.empty()) {
    error = reject(key, unreadable_);
    return nullptr;
  }
  const JsonValue* found = args_.find(key);
  if (found == nullptr) {
    error = reject(key, "command " + std::string(command_) + " missing required key " + std::string(key));
  }
  return found;
}

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
  std::string error;
  const JsonValue* found = value(key, error);
  if (found == nullptr) return std::unexpected(std::move(error));
  if (!found->is_string()) return std::unexpected(reject(key, json_value_type_error(*found, "a string")));
  return found->as_string();
}

std::expected<std::vector<std::string>, std::string> CommandArgs::texts(std::string_view key) const {
  std::string error;
  const JsonValue* found = value(key, error);
  if (found == nullptr) return std::unexpected(std::move(error));
  if (!found->is_array()) return std::unexpected(reject(key, json_value_type_error(*found, "a sequence")));
  std::vector<std::string> list;
  list.reserve(found->as_array().size());
  for (const JsonValue& element : found->as_array()) {
    if (!element.is_string()) return std::unexpected(reject(key, json_value_type_error(element, "a string")));
    list.push_back(element.as_string());
  }
  return list;
}

std::expected<std::vector<std::string>, std::string> CommandArgs::ids(std::string_view key) const {
  auto list = texts(key);
  if (!list) return list;
  std::unordered_set<std::string> seen;
  std::vector<std::string> unique;
  unique.reserve(list->size());
  for (std::string& id : *list) {
    if (seen.insert(id).second) unique.push_back(std::move(id));
  }
  return unique;
}

std::expected<std::uint32_t, std::string> CommandArgs::whole(std::string_view key) const {
  std::string error;
  const JsonValue* found = value(key, error);
  if (found == nullptr) return std::unexpected(std::move(error));
  if (found->is_number()) {
    const JsonNumber& number = found->as_number();
    if (number.kind == JsonNumber::Kind::u64) {
      if (number.u <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(number.u);
      return std::unexpected(
          reject(key, "invalid value: integer `" + std::to_string(number.u) + "`, expected u32"));
    }
    if (number.kind == JsonNumber::Kind::i64) {
      return std::unexpected(
          reject(key, "invalid value: integer `" + std::to_string(number.i) + "`, expected u32"));
    }
  }
  return std::unexpected(reject(key, json_value_type_error(*found, "u32")));
}

std::expected<bool, std::string> CommandArgs::flag(std::string_view key) const {
  std::string error;
  const JsonValue* found = value(key, error);
  if (found == nullptr) return std::unexpected(std::move(error));
  if (!found->is_bool()) return std::unexpected(reject(key, json_value_type_error(*found, "a boolean")));
  return found->as_bool();
}

std::expected<bool, std::string> CommandArgs::optional_flag(std::string_view key) const {
  if (!unreadable_.empty()) return std::unexpected(reject(key, unreadable_));
  const JsonValue* found = args_.find(key);
  if (found == nullptr || found->is_null()) return false;
  if (!found->is_bool()) return std::unexpected(reject(key, json_value_type_error(*found, "a boolean")));
  return found->as_bool();
}

}  // namespace corvanta
