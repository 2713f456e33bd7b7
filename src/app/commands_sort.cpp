// Sort and watch-folder commands.

#include "app/command_table.hpp"
#include "sort/owed.hpp"
#include "sort/session.hpp"
#include "sort/watch.hpp"

namespace corvanta::commands {

namespace {

// Every handler reads all its arguments before calling decoded(). A failed read returns that key's
// rejection text as the error, so a bad eventId never reaches the state.
Outcome start(Call& call) {
  auto event_id = call.arguments().text("eventId");
  if (!event_id) return std::unexpected(event_id.error());
  call.decoded();
  return encode(start_sort(call.context->state, call.data_root(), *event_id));
}

// Unlike start, a failure of start_owed_sort itself becomes the command's error, and its success
// is sent back through reply_json.
Outcome start_owed(Call& call) {
  auto event_id = call.arguments().text("eventId");
  if (!event_id) return std::unexpected(event_id.error());
  call.decoded();
  auto answer = start_owed_sort(call.context->state, call.data_root(), *event_id);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return reply_json(*answer);
}

// No arguments are read, and the reply is the JSON literal null.
Outcome pause(Call& call) {
  call.decoded();
  pause_sort(call.context->state);
  return std::string("null");
}

Outcome resume(Call& call) {
  call.decoded();
  resume_sort(call.context->state);
  return std::string("null");
}

Outcome progress(Call& call) {
  auto event_id = call.arguments().text("eventId");
  if (!event_id) return std::unexpected(event_id.error());
  call.decoded();
  return reply_json(sort_progress(call.context->state, *event_id));
}

Outcome set_watch(Call& call) {
  auto args = call.arguments();
  auto event_id = args.text("eventId");
  if (!event_id) return std::unexpected(event_id.error());
  // path is read only after eventId succeeds, so when both are bad only eventId's rejection is
  // reported.
  auto path = args.text("path");
  if (!path) return std::unexpected(path.error());
  call.decoded();
  return encode(set_watch_core(call.data_root(), *event_id, *path));
}

Outcome poll_watch(Call& call) {
  auto event_id = call.arguments().text("eventId");
  if (!event_id) return std::unexpected(event_id.error());
  call.decoded();
  // The innermost call runs first: the watch folder is polled, its result goes to owing_sort, and
  // that result goes to relearning_completed, all inside run_job.
  return encode(run_job(call, [&] {
    return relearning_completed(call, *event_id,
                                owing_sort(call.data_root(), *event_id, poll_watch_folder(call.data_root(), *event_id)));
  }));
}

}  // namespace

void add_sort_commands(std::vector<Command>& table) {
  table.push_back({"start_sort", Kind::sync, true, start});
  table.push_back({"start_owed_sort", Kind::sync, false, start_owed});
  table.push_back({"pause_sort", Kind::sync, true, pause});
  table.push_back({"resume_sort", Kind::sync, true, resume});
  table.push_back({"sort_progress", Kind::sync, false, progress});
  table.push_back({"set_watch", Kind::sync, true, set_watch});
  // This is the only async entry, so dispatch gives it a task id and runs it on the pool, where a
  // stop before it starts answers it as cancelled. The sync entries run one at a time on the
  // command thread, in delivery order.
  table.push_back({"poll_watch", Kind::async, false, poll_watch});
}

}  // namespace corvanta::commands
