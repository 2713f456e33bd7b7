#pragma once
// Which line of the engine's output answers the waiting request: the one
// rule, and what it learns about the worker from the lines it has judged.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "records/json.hpp"

namespace corvanta {

enum class RequestKind { ping, analyze };

// The request a line is judged for.
struct WaitingRequest {
  RequestKind kind;
  std::string id;  // "ping", or the analysis's own UUID
};

// What a line of output is to the waiting request.
enum class LineRole {
  reply,       // the request's own reply
  late,        // a reply to an earlier request to the same process
  stray,       // answers nothing: logged and skipped
  unreadable,  // begins with "{" and is not exactly one JSON value
};

struct LineVerdict {
  LineRole role = LineRole::stray;
  JsonValue value;          // the parsed line (reply and late)
  std::string parse_error;  // the JSON reader's description (unreadable)
};

// What one engine process has shown of its replies: the ids it was sent,
// and whether it echoes them.
class ReplyHistory {
 public:
  // The ids of the requests written to this process, the most recent
  // `kRememberedIds` of them.
  void remember_sent(const WaitingRequest& request);
  bool sent_before(const std::string& id) const { return sent_ids_.contains(id); }

  // A line carried the id of an analysis sent to this process (its own
  // reply or a late one): a worker writes a UUID it was sent only by
  // echoing it.
  bool echoes_analysis_ids() const { return echoes_analysis_ids_; }
  // The ping was answered with its id "ping". A worker may write that
  // fixed id and echo no other, so this says nothing about analyses.
  bool echoes_ping_id() const { return echoes_ping_id_; }

  // Takes in what `verdict` shows about the worker, for `request`.
  void learn(const WaitingRequest& request, const LineVerdict& verdict);

  static constexpr std::size_t kRememberedIds = 4096;

 private:
  std::unordered_set<std::string> sent_ids_;
  std::deque<std::string> sent_order_;
  bool echoes_analysis_ids_ = false;
  bool echoes_ping_id_ = false;
};

// The rule, for one line as read (line ending included):
//  1. A line that, without the white space and byte order marks around it,
//     does not begin with "{" answers nothing (a banner, a library's
//     announcement, a blank line).
//  2. One that begins with "{" and is not exactly one JSON value is
//     unreadable: it may have been the reply or not.
//  3. A JSON value that is not an object answers nothing.
//  4. An object whose "id" is the waiting request's id is its reply.
//  5. An object whose "id" is that of an earlier request to the process is
//     a late reply to that one.
//  6. Once the process echoes ids for the waiting request's kind (it has
//     answered an analysis, or a ping, with the request's id), nothing else
//     answers a request of that kind; once it echoes analysis ids, an
//     object carrying any other "id" answers no request at all.
//  7. Otherwise (a worker not known to echo ids) the object is the reply
//     when it has a key of the request's kind ("ok" or "subjects" for an
//     analysis, "rapidocr" or "cv2" for the ping), or when it has no key
//     outside the reply table ("ok", "error", "subjects", "rapidocr",
//     "cv2", "id") and no key of the other kind alone ("subjects" for the
//     ping; "rapidocr" or "cv2" for an analysis). Anything else, such as a
//     structured log line {"level":"warn","msg":"low light"}, answers
//     nothing.
LineVerdict judge_line(std::string_view line, const WaitingRequest& request, const ReplyHistory& history);

}  // namespace corvanta
