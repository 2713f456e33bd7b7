#include "app/dispatch.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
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
  DecodedArguments args = decode_arguments(args_json);
  call->args = std::move(args.values);
  call->arg_problems = std::move(args.problems);
  call->args_error = std::move(args.unreadable);
  if (!call->arg_problems.empty() || !call->args_error.empty()) call->args_text = std::string(args_json);

  auto body = [call, run = command->run] {
    commands::Outcome outcome = run(*call);
    if (!call->answered_later) answer(call->reply, std::move(outcome));
  };
  if (command->kind == commands::Kind::instant) {
    body();
  } else if (command->kind == commands::Kind::sync) {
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

namespace {

// One member of an object text: where its key and its value lie (the
// value with the white space after it, up to the next "," or "}").
struct MemberSpan {
  std::size_t key_begin, key_end, value_begin, value_end;
};

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The members of the object that an argument text starts with, found by its
// shape alone (strings, nesting, ":" and ","), without reading a key or a
// value, and whether anything but white space follows the object. None when
// the text does not start with an object of that shape.
struct ObjectShape {
  std::vector<MemberSpan> members;
  bool followed = false;
};

std::optional<ObjectShape> object_members(std::string_view t) {
  std::size_t i = 0;
  auto space = [&] {
    while (i < t.size() && json_space(t[i])) ++i;
  };
  auto skip_string = [&] {  // at its opening quote
    for (++i; i < t.size(); ++i) {
      if (t[i] == '\\') ++i;
      else if (t[i] == '"') {
        ++i;
        return true;
      }
    }
    return false;
  };
  ObjectShape out;
  auto closed = [&] {  // at the object's closing "}"
    ++i;
    space();
    out.followed = i < t.size();
    return std::optional(std::move(out));
  };
  space();
  if (i == t.size() || t[i] != '{') return std::nullopt;
  ++i;
  space();
  if (i < t.size() && t[i] == '}') return closed();
  while (true) {
    space();
    MemberSpan m{};
    m.key_begin = i;
    if (i >= t.size() || t[i] != '"' || !skip_string()) return std::nullopt;
    m.key_end = i;
    space();
    if (i >= t.size() || t[i] != ':') return std::nullopt;
    ++i;
    space();
    m.value_begin = i;
    if (i >= t.size()) return std::nullopt;
    if (t[i] == '"') {
      if (!skip_string()) return std::nullopt;
    } else if (t[i] == '{' || t[i] == '[') {
      int depth = 0;
      do {
        if (t[i] == '"') {
          if (!skip_string()) return std::nullopt;
          continue;
        }
        if (t[i] == '{' || t[i] == '[') ++depth;
        else if (t[i] == '}' || t[i] == ']') --depth;
        ++i;
      } while (depth > 0 && i < t.size());
      if (depth != 0) return std::nullopt;
    } else {
      while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && !json_space(t[i])) ++i;
      if (i == m.value_begin) return std::nullopt;
    }
    space();
    m.value_end = i;
    out.members.push_back(m);
    if (i >= t.size()) return std::nullopt;
    if (t[i] == ',') {
      ++i;
      continue;
    }
    if (t[i] != '}') return std::nullopt;
    return closed();
  }
}

// A line of a text and the offset where it starts, as the reader counts
// lines (by line feeds only).
struct Place {
  std::size_t line = 1;
  std::size_t line_start = 0;
};

// The place of offset `to`, from the place of offset `from` <= `to`.
Place advance(std::string_view text, Place place, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (text[i] == '\n') {
      ++place.line;
      place.line_start = i + 1;
    }
  }
  return place;
}

std::string position_text(std::size_t line, std::size_t column) {
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Reads a piece of an object's text alone, as a member's value in an object
// of its own ("{\"\":" piece "}"), so one level deep as it stands. A
// failure's position is moved to where the piece stands in the whole text
// (`begin`, on the line at `start`), so the message is the one the whole
// text would give there.
std::expected<JsonValue, std::string> read_alone(std::string_view piece, std::size_t begin, Place start) {
  constexpr std::string_view kOpen = "{\"\":";
  std::string wrapped(kOpen);
  wrapped.append(piece);
  wrapped += '}';
  auto read = parse_json_value(wrapped);
  if (read) return std::move(read->as_object().begin()->second);
  std::string message = std::move(read.error());
  std::size_t line = 0, column = 0;
  const std::size_t at = message.rfind(" at line ");
  if (at == std::string::npos ||
      std::sscanf(message.c_str() + at, " at line %zu column %zu", &line, &column) != 2 || line == 0)
    return std::unexpected(std::move(message));
  // On its first line the piece stands after kOpen here, at its own column there.
  if (line == 1) column = begin - start.line_start + column - kOpen.size();
  message.replace(at, std::string::npos, position_text(start.line + line - 1, column));
  return std::unexpected(std::move(message));
}

// The piece [begin, end) of `text` read; when it does not read, its first
// problem. The reader names a lone surrogate by what follows it ("unexpected
// end of hex escape", "invalid unicode code point"): it is named here for
// what it is, at its escape.
std::expected<JsonValue, std::string> read_piece(std::string_view text, std::size_t begin, std::size_t end,
                                                 Place start) {
  const std::string_view piece = text.substr(begin, end - begin);
  auto read = read_alone(piece, begin, start);
  if (read) return read;
  auto lone = find_lone_surrogate(piece);
  if (!lone) return read;
  // Is it the first problem? With it replaced, the reader stops elsewhere
  // (or not at all) if so.
  std::string patched(piece);
  patched.replace(lone->offset, 6, "\\ufffd");
  auto again = read_alone(patched, begin, start);
  if (!again && again.error() == read.error()) return read;
  const std::size_t last_digit = begin + lone->offset + 5;
  const Place place = advance(text, start, begin, last_digit);
  return std::unexpected(std::string(lone->leading ? "lone leading" : "lone trailing") + " surrogate in hex escape" +
                         position_text(place.line, last_digit + 1 - place.line_start));
}

}  // namespace

DecodedArguments decode_arguments(std::string_view args_json) {
  DecodedArguments out;
  auto whole = parse_json_value(args_json);
  if (whole) {
    // Arguments that are not an object at all: the fault is the whole
    // text's shape, which no key holds.
    if (whole->is_object()) out.values = std::move(*whole);
    else out.unreadable = json_value_type_error(*whole, "a map");
    return out;
  }
  auto shape = object_members(args_json);
  if (!shape) {
    out.unreadable = std::move(whole.error());
    return out;
  }
  Place place;
  std::size_t at = 0;
  for (const MemberSpan& m : shape->members) {
    place = advance(args_json, place, at, m.key_begin);
    auto key = read_piece(args_json, m.key_begin, m.key_end, place);
    if (!key) {  // no key to name
      out.values = JsonValue::object();
      out.problems.clear();
      out.unreadable = std::move(key.error());
      return out;
    }
    place = advance(args_json, place, m.key_begin, m.value_begin);
    at = m.value_begin;
    std::string name = std::move(key->as_string());
    auto value = read_piece(args_json, m.value_begin, m.value_end, place);
    // A key given twice counts with its last value, as when the text reads.
    if (value) {
      out.problems.erase(name);
      out.values.set(std::move(name), std::move(*value));
    } else {
      out.values.as_object().erase(name);
      out.problems.insert_or_assign(std::move(name), std::move(value.error()));
    }
  }
  // Text after the object is no member's: the keys that read fail with the
  // text's first problem. So does every key when no member holds a problem
  // after all.
  if (shape->followed || out.problems.empty()) out.unreadable = std::move(whole.error());
  return out;
}

std::string CommandArgs::reject(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + std::string(reason);
}

std::optional<std::string> CommandArgs::unread(std::string_view key) const {
  if (problems_ != nullptr) {
    if (auto problem = problems_->find(key); problem != problems_->end()) return reject(key, problem->second);
  }
  // The text's own problem is no key's: the rejection names none.
  if (!unreadable_.empty()) {
    return "invalid args for command `" + std::string(command_) + "`: " + std::string(unreadable_);
  }
  return std::nullopt;
}

const JsonValue* CommandArgs::value(std::string_view key, std::string& error) const {
  if (auto rejection = unread(key)) {
    error = std::move(*rejection);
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
  if (auto rejection = unread(key)) return std::unexpected(std::move(*rejection));
  const JsonValue* found = args_.find(key);
  if (found == nullptr || found->is_null()) return false;
  if (!found->is_bool()) return std::unexpected(reject(key, json_value_type_error(*found, "a boolean")));
  return found->as_bool();
}

}  // namespace corvanta
