// Crash report commands.

#include <memory>

#include "app/command_table.hpp"
#include "crash/report.hpp"

namespace corvanta::commands {

namespace {

Outcome pending_crash(Call& call) {
  call.decoded();
  return reply_json(read_pending_crash(call.data_root()));
}

Outcome discard_crash(Call& call) {
  call.decoded();
  discard_pending_crash(call.data_root());
  return std::string("null");
}

// The report is read on the command thread and posted on the network lane,
// which may wait up to the service client's limit; the pending file goes, and
// the reply leaves, back on the command thread, so the commands after the
// reply see the report gone. A build without a service address sends
// nothing and says so; the report it keeps holds the user's note.
Outcome send_crash(Call& call) {
  auto note = call.arguments().text("note");
  if (!note) return std::unexpected(note.error());
  call.decoded();
  const std::filesystem::path root = call.data_root();
  auto upload = prepare_crash_upload(root, *note);
  if (!upload) return std::unexpected(std::move(upload.error()));
  if (!crash_service_set()) return std::unexpected(keep_unsendable_crash(root, *upload));
  auto later = std::make_shared<const Call>(call);
  auto shared = std::make_shared<const CrashUpload>(std::move(*upload));
  call.answered_later = true;
  call.context->runtime.post_network(
      [later, shared, root] {
        const bool delivered = deliver_crash_upload(*shared);
        later->context->runtime.post_sync([later, shared, root, delivered] {
          if (!delivered) return later->reply(false, std::string(kCrashNotSent));
          finish_crash_upload(root, *shared);
          later->reply(true, "null");
        });
      },
      [later] { later->reply(false, std::string(kCrashNotSent)); });
  return std::string();
}

// A page's error text may hold half of a character that was cut (a file or
// event name cut in the middle of an emoji): JSON carries it as a lone
// surrogate escape, which is no character. The report keeps such a text with
// the replacement character U+FFFD in its place, instead of being refused.
Outcome record_frontend_crash(Call& call) {
  if (!call.args_text.empty()) {
    DecodedArguments mended = decode_arguments(replace_lone_surrogates(call.args_text));
    call.args = std::move(mended.values);
    call.arg_problems = std::move(mended.problems);
    call.args_error = std::move(mended.unreadable);
  }
  auto args = call.arguments();
  auto message = args.text("message");
  if (!message) return std::unexpected(message.error());
  auto stack = args.text("stack");
  if (!stack) return std::unexpected(stack.error());
  call.decoded();
  return reply_json(record_frontend_crash_core(call.data_root(), *message, *stack));
}

}  // namespace

void add_crash_commands(std::vector<Command>& table) {
  table.push_back({"pending_crash", Kind::sync, false, pending_crash});
  table.push_back({"discard_crash", Kind::sync, false, discard_crash});
  table.push_back({"send_crash", Kind::sync, false, send_crash});
  table.push_back({"record_frontend_crash", Kind::sync, false, record_frontend_crash});
}

}  // namespace corvanta::commands
