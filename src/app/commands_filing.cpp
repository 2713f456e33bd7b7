// Asynchronous commands that change where photos are: filing, splitting,
// deleting and undoing. Each runs its body as one blocking job, then the
// recognition-sharing upload check after a successful filing step.

#include <algorithm>
#include <atomic>
#include <memory>

#include "app/command_table.hpp"
#include "app/messages.hpp"
#include "assign/confident.hpp"
#include "library/numbers.hpp"
#include "library/manual_filing.hpp"
#include "library/typed_filings.hpp"
#include "sort/learning.hpp"

namespace corvanta::commands {

namespace {

void upload_check(const Call& call) {
  if (call.context->flush_telemetry) call.context->flush_telemetry();
}

// The typed filing a filing command carries, in the program's record of
// typed filings (typed_filings.hpp): noted (the page noted it at its Enter
// already, as a rule) and on disk before anything moves, and out of the
// record once the photos are moved. A failed filing stays until the page has
// shown its failure (`typed_filing_told`): answered is not seen, and a page
// that goes first (closed, killed, its drive away) leaves it to be told at
// the next start.
class TypedInRecord {
 public:
  TypedInRecord(const Call& call, std::optional<TypedFiling> typed) {
    if (!typed) return;
    record_ = &TypedFilingRecord::of(call.data_root());
    key_ = typed->key;
    (void)record_->note_and_wait(std::move(*typed));  // the filing goes on without its record
    record_->sending(key_);
  }
  void settle(bool made) {
    if (record_ == nullptr) return;
    if (made) record_->done(key_);
    else record_->keep(key_);
  }

 private:
  TypedFilingRecord* record_ = nullptr;
  std::string key_;
};

// Adds what a later step tells to what the reply tells already, each once.
void tell_too(std::vector<std::string>& told, std::vector<std::string> more) {
  for (std::string& text : more) {
    if (std::find(told.begin(), told.end(), text) == told.end()) told.push_back(std::move(text));
  }
}

// The second job of `file_photos`: the look learning, and the reply (which
// also tells what the filing told).
std::string learn_and_reply(const Call& call, const std::string& event_id, const std::vector<std::string>& photo_ids,
                            const std::string& folder, const CountOutcome& moved) {
  FileOutcome outcome;
  outcome.filed = moved.count;
  outcome.not_removed = moved.not_removed;
  auto learned = run_job(call, [&] {
    return learn_looks(call.context->state, call.data_root(), event_id, photo_ids, folder);
  });
  // The message names the folder as filed: "007" was filed into 7.
  const std::string filed_into = normalize_folder(folder).value_or(folder);
  if (!learned) {
    outcome.message = learning_failed_message(moved.count, filed_into);
    return reply_json(outcome);
  }
  outcome.rematched = learned->rematched;
  outcome.similar = std::move(learned->similar);
  outcome.message =
      learned_message(moved.count, filed_into, outcome.rematched, outcome.similar.size(), learned->undone);
  tell_too(outcome.not_removed, std::move(learned->not_removed));
  return reply_json(outcome);
}

// Files the photos, then, for a number folder, learns their look in a second
// job; the filing stands whatever the learning does. The learning waits for
// the engine, so it runs on the engine lane and answers from there: the pool
// thread of the filing is free as soon as the photos are filed. Once the
// window is closing, the filing answers without its learning (closing.hpp).
Outcome file_photos(Call& call) {
  auto args = call.arguments();
  auto event_id = args.text("eventId");
  if (!event_id) return std::unexpected(event_id.error());
  auto photo_ids = args.ids("photoIds");
  if (!photo_ids) return std::unexpected(photo_ids.error());
  auto folder = args.text("folder");
  if (!folder) return std::unexpected(folder.error());
  auto typed = args.optional_record<TypedFiling>("typed");
  if (!typed) return std::unexpected(typed.error());
  call.decoded();
  TypedInRecord in_record(call, std::move(*typed));
  auto moved = run_job(call, [&] { return file_photos_core(call.data_root(), *event_id, *photo_ids, *folder); });
  in_record.settle(moved.has_value());
  if (!moved) return std::unexpected(std::move(moved.error()));
  upload_check(call);

  FileOutcome outcome;
  outcome.filed = moved->count;
  outcome.not_removed = moved->not_removed;
  if (*folder == "Unsorted" || *folder == "Rejected") {
    outcome.message = *folder == "Unsorted" ? unsorted_message(moved->count) : rejected_message(moved->count);
    return reply_json(outcome);
  }
  const std::string filed_into = normalize_folder(*folder).value_or(*folder);
  outcome.message = closing_filed_message(moved->count, filed_into);
  const std::string unlearned = reply_json(outcome);
  std::shared_ptr<WindowClosing> closing = call.context->closing;
  if (closing->begun()) return unlearned;

  // The learning's answer, or the answer without it once the window closes:
  // whichever comes first.
  auto later = std::make_shared<const Call>(call);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto answer = [later, answered](std::string payload) {
    if (!answered->exchange(true)) later->reply(true, std::move(payload));
  };
  call.answered_later = true;
  const std::uint64_t waiting = closing->when_begun([answer, unlearned] { answer(unlearned); });
  call.context->runtime.post_engine(
      [later, answer, closing, waiting, event_id = std::move(*event_id), photo_ids = std::move(*photo_ids),
       folder = *folder, moved = *moved] {
        if (!closing->begun()) answer(learn_and_reply(*later, event_id, photo_ids, folder, moved));
        closing->forget(waiting);
      },
      // A learning that never ran is a learning that failed.
      [answer, closing, waiting, filed_into, moved = *moved] {
        FileOutcome failed;
        failed.filed = moved.count;
        failed.not_removed = moved.not_removed;
        failed.message = learning_failed_message(moved.count, filed_into);
        answer(reply_json(failed));
        closing->forget(waiting);
      });
  return std::string();
}

Outcome delete_photos(Call& call) {
  auto args = call.arguments();
  auto event_id = args.text("eventId");
  if (!event_id) return std::unexpected(event_id.error());
  auto photo_ids = args.ids("photoIds");
  if (!photo_ids) return std::unexpected(photo_ids.error());
  call.decoded();
  auto deleted = run_job(call, [&] { return delete_photos_core(call.data_root(), *event_id, *photo_ids); });
  if (deleted) upload_check(call);
  return encode(std::move(deleted));
}

Outcome undo_last(Call& call) {
  auto event_id = call.arguments().text("eventId");
  if (!event_id) return std::unexpected(event_id.error());
  call.decoded();
  return encode(run_job(call, [&] { return undo_last_core(call.data_root(), *event_id); }));
}

Outcome file_confident(Call& call) {
  auto event_id = call.arguments().text("eventId");
  if (!event_id) return std::unexpected(event_id.error());
  call.decoded();
  auto counts = run_job(call, [&] { return file_confident_core(call.data_root(), *event_id); });
  if (!counts) return std::unexpected(std::move(counts.error()));
  upload_check(call);
  FileOutcome outcome;
  outcome.filed = counts->filed + counts->rematched;
  outcome.rematched = counts->rematched;
  outcome.message = confident_message(outcome.filed);
  outcome.not_removed = std::move(counts->not_removed);
  return reply_json(outcome);
}

Outcome file_split(Call& call) {
  auto args = call.arguments();
  auto event_id = args.text("eventId");
  if (!event_id) return std::unexpected(event_id.error());
  auto photo_id = args.text("photoId");
  if (!photo_id) return std::unexpected(photo_id.error());
  auto numbers = args.texts("numbers");
  if (!numbers) return std::unexpected(numbers.error());
  auto typed = args.optional_record<TypedFiling>("typed");
  if (!typed) return std::unexpected(typed.error());
  call.decoded();
  TypedInRecord in_record(call, std::move(*typed));
  auto counts = run_job(call, [&] { return file_split_core(call.data_root(), *event_id, *photo_id, *numbers); });
  in_record.settle(counts.has_value());
  if (!counts) return std::unexpected(std::move(counts.error()));
  upload_check(call);
  FileOutcome outcome;
  outcome.filed = counts->filed;
  outcome.rematched = counts->rematched;
  outcome.similar = std::move(counts->similar);
  outcome.message = split_message(*numbers);
  outcome.not_removed = std::move(counts->not_removed);
  return reply_json(outcome);
}

// A filing typed in the page, noted at its Enter, before the page sends it
// (typed_filings.hpp). Runs on the thread that delivers the call and answers
// once the record on disk holds the filing.
Outcome note_typed(Call& call) {
  auto filing = call.arguments().record<TypedFiling>("filing");
  if (!filing) return std::unexpected(filing.error());
  call.decoded();
  auto later = std::make_shared<const Call>(call);
  call.answered_later = true;
  TypedFilingRecord::of(call.data_root()).note(std::move(*filing), [later](std::expected<void, std::string> written) {
    if (written) later->reply(true, "null");
    else later->reply(false, std::move(written.error()));
  });
  return std::string();
}

// The page has shown the failure of a typed filing: it leaves the record.
Outcome typed_filing_told(Call& call) {
  auto key = call.arguments().text("key");
  if (!key) return std::unexpected(key.error());
  call.decoded();
  TypedFilingRecord::of(call.data_root()).done(*key);
  return std::string("null");
}

// What a page's start tells: the typed filings not made by the programs that
// ended, and by the earlier pages of this one (`page` names the page asking).
Outcome unmade_filings(Call& call) {
  auto page = call.arguments().text("page");
  if (!page) return std::unexpected(page.error());
  call.decoded();
  return encode(run_job(call, [&] { return take_unmade_filings(call.data_root(), *page); }));
}

}  // namespace

void add_filing_commands(std::vector<Command>& table) {
  table.push_back({"file_photos", Kind::async, true, file_photos});
  table.push_back({"delete_photos", Kind::async, true, delete_photos});
  table.push_back({"file_confident", Kind::async, true, file_confident});
  table.push_back({"file_split", Kind::async, true, file_split});
  table.push_back({"undo_last", Kind::async, true, undo_last});
  table.push_back({"note_typed_filing", Kind::instant, false, note_typed});
  table.push_back({"typed_filing_told", Kind::instant, false, typed_filing_told});
  table.push_back({"unmade_filings", Kind::async, false, unmade_filings});
}

}  // namespace corvanta::commands
