/*
 * Decides what one engine output line is to the waiting request, and records per process which ids
 * were sent and whether the worker echoes them. judge_line parses the line and classifies it by
 * its "id" first. It falls back to matching keys only while the ReplyHistory shows no echoing for
 * that request's kind. learn updates the history from each verdict, and an id becomes recognisable
 * as late only after remember_sent has recorded it.
 */
#include "engine/reply_rule.hpp"

#include <algorithm>
#include <array>

#include "engine/line_queue.hpp"

namespace corvanta {

namespace {

using Keys = std::array<std::string_view, 2>;

// The keys of a reply of each kind.
constexpr Keys kPingKeys = {"rapidocr", "cv2"};
constexpr Keys kAnalyzeKeys = {"ok", "subjects"};
// Every key of the reply table.
constexpr std::array<std::string_view, 6> kReplyTable = {"ok", "error", "subjects", "rapidocr", "cv2", "id"};

bool in(std::string_view key, auto const& keys) { return std::find(keys.begin(), keys.end(), key) != keys.end(); }

// A key that only a reply of the other kind has.
bool of_the_other_kind_alone(std::string_view key, RequestKind kind) {
  // For a ping, only "subjects" counts against it, since "ok" can appear in any reply. Example:
  // {"ok":true} for a ping is in the table and not of the other kind, so it is a reply.
  return kind == RequestKind::ping ? key == "subjects" : in(key, kPingKeys);
}

const std::string* string_id(const JsonValue& object) {
  const JsonValue* id = object.find("id");
  return id != nullptr && id->is_string() ? &id->as_string() : nullptr;
}

// Rule 7: a worker not known to echo ids.
bool answers_by_keys(const JsonValue::Object& object, RequestKind kind) {
  const Keys& own = kind == RequestKind::ping ? kPingKeys : kAnalyzeKeys;
  bool only_table_keys = true;
  for (const auto& [key, value] : object) {
    // One key of the request's own kind decides at once, e.g. {"ok":true,"level":"x"} is an
    // analysis reply despite the extra key.
    if (in(key, own)) return true;
    if (!in(key, kReplyTable) || of_the_other_kind_alone(key, kind)) only_table_keys = false;
  }
  return only_table_keys;
}

}  // namespace

void ReplyHistory::remember_sent(const WaitingRequest& request) {
  // Repeated ids are skipped, so the deque holds each id once and sending a 4097th distinct id
  // evicts the oldest one.
  if (sent_ids_.contains(request.id)) return;
  sent_ids_.insert(request.id);
  sent_order_.push_back(request.id);
  if (sent_order_.size() > kRememberedIds) {
    sent_ids_.erase(sent_order_.front());
    sent_order_.pop_front();
  }
}

void ReplyHistory::learn(const WaitingRequest& request, const LineVerdict& verdict) {
  if (verdict.role != LineRole::reply && verdict.role != LineRole::late) return;
  const std::string* id = string_id(verdict.value);
  if (id == nullptr) return;
  // A ping echoed as "ping" sets only the ping flag, and "ping" is excluded below, so a worker
  // that writes that fixed id is never taken to echo analysis ids.
  if (*id == request.id && request.kind == RequestKind::ping) {
    echoes_ping_id_ = true;
  } else if (*id != "ping" && (*id == request.id || sent_before(*id))) {
    echoes_analysis_ids_ = true;
  }
}

LineVerdict judge_line(std::string_view line, const WaitingRequest& request, const ReplyHistory& history) {
  LineVerdict verdict;
  const std::optional<std::string_view> text = reply_text(line);
  if (!text) return verdict;  // rule 1
  auto parsed = parse_json_value(*text);
  if (!parsed) {
    verdict.role = LineRole::unreadable;  // rule 2
    verdict.parse_error = std::move(parsed.error());
    return verdict;
  }
  verdict.value = std::move(*parsed);
  if (!verdict.value.is_object()) return verdict;  // rule 3

  const std::string* id = string_id(verdict.value);
  if (id != nullptr && *id == request.id) {
    verdict.role = LineRole::reply;  // rule 4
    return verdict;
  }
  if (id != nullptr && history.sent_before(*id)) {
    verdict.role = LineRole::late;  // rule 5
    return verdict;
  }
  // Rule 6.
  const bool echoes = request.kind == RequestKind::analyze ? history.echoes_analysis_ids() : history.echoes_ping_id();
  if (echoes) return verdict;
  // This also covers a ping whose own flag is unset: once analysis ids are echoed, any object
  // carrying an "id" answers it not.
  if (history.echoes_analysis_ids() && verdict.value.find("id") != nullptr) return verdict;
  if (answers_by_keys(verdict.value.as_object(), request.kind)) verdict.role = LineRole::reply;  // rule 7
  return verdict;
}

}  // namespace corvanta
