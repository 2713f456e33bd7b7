// Crash report commands.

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

Outcome send_crash(Call& call) {
  auto note = call.arguments().text("note");
  if (!note) return std::unexpected(note.error());
  call.decoded();
  return encode(send_pending_crash(call.data_root(), *note));
}

Outcome record_frontend_crash(Call& call) {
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
