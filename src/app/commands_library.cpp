// Synchronous library commands: events, folders, photo listings, the start
// list, number crops and the recognition-sharing switch.

#include "app/command_table.hpp"
#include "assign/apply.hpp"
#include "assign/crops.hpp"
#include "library/events.hpp"
#include "library/folders.hpp"
#include "library/sharing_queue.hpp"
#include "library/views.hpp"
#include "telemetry/sharing.hpp"

namespace corvanta::commands {

namespace {

Outcome list_events(Call& call) {
  // There are no arguments to read, so the breadcrumb point comes first; the table records none
  // for this command anyway.
  call.decoded();
  return encode(list_events_core(call.data_root()));
}

Outcome create_event(Call& call) {
  auto args = call.arguments();
  auto name = args.text("name");
  // Keys are read in order and the first that fails answers with its error; decoded is reached
  // only once every argument has read.
  if (!name) return std::unexpected(name.error());
  auto parent = args.text("parent");
  if (!parent) return std::unexpected(parent.error());
  call.decoded();
  return encode(create_event_core(call.data_root(), *name, *parent));
}

// The commands whose one argument is the event id.
template <auto Body>
Outcome with_event(Call& call) {
  // Body takes the data root and the event id; each table entry instantiates its own copy, which
  // gives the plain function pointer the table stores.
  auto event_id = call.arguments().text("eventId");
  if (!event_id) return std::unexpected(event_id.error());
  call.decoded();
  return encode(Body(call.data_root(), *event_id));
}

// The commands whose arguments are the event id and one more text.
template <auto Body>
Outcome with_event_and(Call& call, std::string_view key) {
  auto args = call.arguments();
  auto event_id = args.text("eventId");
  if (!event_id) return std::unexpected(event_id.error());
  auto second = args.text(key);
  if (!second) return std::unexpected(second.error());
  call.decoded();
  return encode(Body(call.data_root(), *event_id, *second));
}

// These wrappers fix the second key, because the table's run pointer takes only the Call.
Outcome list_photos(Call& call) { return with_event_and<list_photos_core>(call, "folder"); }
Outcome create_folder(Call& call) { return with_event_and<create_folder_core>(call, "number"); }
Outcome reveal_folder(Call& call) { return with_event_and<reveal_folder_core>(call, "folder"); }
// The roster text is handed to set_start_list as read, with no parsing here.
Outcome set_roster(Call& call) { return with_event_and<set_start_list>(call, "roster"); }

Outcome number_crop(Call& call) {
  auto args = call.arguments();
  auto event_id = args.text("eventId");
  if (!event_id) return std::unexpected(event_id.error());
  auto photo_id = args.text("photoId");
  if (!photo_id) return std::unexpected(photo_id.error());
  auto index = args.whole("index");
  if (!index) return std::unexpected(index.error());
  call.decoded();
  return encode(number_crop_core(call.data_root(), *event_id, *photo_id, *index));
}

Outcome recognition_sharing(Call& call) {
  call.decoded();
  // The value of sharing_enabled is turned to JSON directly rather than through encode, so this
  // command has no error reply of its own.
  return reply_json(sharing_enabled(call.data_root()));
}

Outcome set_recognition_sharing(Call& call) {
  auto enabled = call.arguments().flag("enabled");
  if (!enabled) return std::unexpected(enabled.error());
  call.decoded();
  // The result goes through encode, so a failure of set_sharing answers with its error sentence.
  return encode(set_sharing(call.data_root(), *enabled));
}

}  // namespace

void add_library_commands(std::vector<Command>& table) {
  // Every library command runs synchronously; breadcrumbs are recorded only for create_event,
  // accept_privacy, create_folder and set_roster.
  table.push_back({"list_events", Kind::sync, false, list_events});
  table.push_back({"create_event", Kind::sync, true, create_event});
  // The commands that need only the event id use with_event directly, each instantiation naming
  // its own core function.
  table.push_back({"get_event", Kind::sync, false, with_event<get_event_core>});
  table.push_back({"accept_privacy", Kind::sync, true, with_event<accept_privacy_core>});
  table.push_back({"list_folders", Kind::sync, false, with_event<list_folders_core>});
  table.push_back({"list_photos", Kind::sync, false, list_photos});
  table.push_back({"create_folder", Kind::sync, true, create_folder});
  table.push_back({"reveal_folder", Kind::sync, false, reveal_folder});
  table.push_back({"set_roster", Kind::sync, true, set_roster});
  table.push_back({"number_crop", Kind::sync, false, number_crop});
  table.push_back({"recognition_sharing", Kind::sync, false, recognition_sharing});
  table.push_back({"set_recognition_sharing", Kind::sync, false, set_recognition_sharing});
}

}  // namespace corvanta::commands
