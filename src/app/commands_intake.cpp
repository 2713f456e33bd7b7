// Asynchronous intake commands: import, quality scoring and thumbnails. Each
// runs its one body as a blocking job.

#include <memory>

#include "app/command_table.hpp"
#include "library/analysis_store.hpp"
#include "library/import.hpp"
#include "library/thumbnail.hpp"
#include "sort/learning.hpp"
#include "sort/owed.hpp"

namespace corvanta::commands {

std::expected<ImportSummary, std::string> relearning_completed(const Call& call, std::string_view event_id,
                                                               std::expected<ImportSummary, std::string> imported) {
  // A failed import, or one that brought no hand-filed photos up to their whole files, is returned
  // untouched with nothing posted.
  if (!imported || imported->completed_by_hand.empty()) return imported;
  std::shared_ptr<WindowClosing> closing = call.context->closing;
  // Checked here so that no engine job is queued once the close has begun.
  if (closing->begun()) return imported;
  CommandContext* context = call.context;
  // The job captures its own copies of the data root, event id and photo ids, since it runs after
  // this call and its reply are gone.
  context->runtime.post_engine(
      [context, closing, data_root = call.data_root(), event_id = std::string(event_id),
       photo_ids = imported->completed_by_hand] {
        // Checked again on the engine lane, because the close may begin while the job waits in the
        // queue.
        if (closing->begun()) return;
        EngineSettings engine;
        engine.data_root = data_root;
        // A failure is a look not learned again, told to nobody, as a
        // filing's learning that never ran.
        (void)relearn_completed(context->state, data_root, event_id, photo_ids, engine);
      },
      [] {});
  return imported;
}

namespace {

Outcome import_photos(Call& call) {
  auto args = call.arguments();
  auto event_id = args.text("eventId");
  if (!event_id) return std::unexpected(event_id.error());
  auto paths = args.texts("paths");
  if (!paths) return std::unexpected(paths.error());
  call.decoded();
  // import_files, then owing_sort on its result, then relearning_completed all run inside one job,
  // so a panic in any of them is reported and answered with the task's text.
  return encode(run_job(call, [&] {
    return relearning_completed(
        call, *event_id, owing_sort(call.data_root(), *event_id, import_files(call.data_root(), *event_id, *paths, false)));
  }));
}

Outcome score_missing(Call& call) {
  auto event_id = call.arguments().text("eventId");
  if (!event_id) return std::unexpected(event_id.error());
  call.decoded();
  return encode(run_job(call, [&] { return score_missing_core(call.data_root(), *event_id); }));
}

Outcome thumbnail(Call& call) {
  auto args = call.arguments();
  auto event_id = args.text("eventId");
  if (!event_id) return std::unexpected(event_id.error());
  auto photo_id = args.text("photoId");
  if (!photo_id) return std::unexpected(photo_id.error());
  auto large = args.optional_flag("large");
  if (!large) return std::unexpected(large.error());
  call.decoded();
  return encode(run_job(call, [&] { return make_thumbnail(call.data_root(), *event_id, *photo_id, *large); }));
}

}  // namespace

void add_intake_commands(std::vector<Command>& table) {
  // Only import_photos records a breadcrumb among these three asynchronous commands.
  table.push_back({"import_photos", Kind::async, true, import_photos});
  table.push_back({"score_missing", Kind::async, false, score_missing});
  table.push_back({"thumbnail", Kind::async, false, thumbnail});
}

}  // namespace corvanta::commands
