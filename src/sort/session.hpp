#pragma once
// The sort session: one sort at a time in the whole application, on a thread
// of its own. It sends every photo of an event that waits in "Unsorted" to
// the recognition engine, one after the other in capture order, applies
// each report to the catalog (which files the confident photos at once), and
// keeps the event's `SortProgress` up to date; the front end polls it.
//
// The command layer records the breadcrumbs ("start_sort", "pause_sort",
// "resume_sort") before it calls these functions; they record none.

#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/app_state.hpp"
#include "engine/engine.hpp"
#include "records/json.hpp"
#include "records/records.hpp"
#include "sort/owed.hpp"

namespace corvanta {

// Texts of the sort.
inline constexpr const char* kSortPrivacyText = "Accept the privacy note before Corvanta reads the card.";
inline constexpr const char* kSortRunningText = "A sort is already running.";
inline constexpr const char* kSortStartingText = "Starting sort.";
inline constexpr const char* kSortEmptyText = "Unsorted is empty.";
inline constexpr const char* kSortReadingText = "Reading costume numbers.";
inline constexpr const char* kSortNoReaderText =
    "The number reader is not installed. Matching uses looks you have already filed.";
inline constexpr const char* kSortPausedText = "Paused. The unsorted pile is ready to review.";
inline constexpr const char* kSortPanicText = "Sorting stopped unexpectedly.";
inline constexpr const char* kSortThreadFailedText = "Could not start the sort.";

// How a sort runs. The app uses `default_sort_settings(data_root)`; tests
// pass a fake engine, short waits and their own thread starter.
struct SortSettings {
  // How the engine is found, started and waited for ("engine.log" goes to
  // `engine.data_root`).
  EngineSettings engine;
  // How often a paused run looks at the pause flag again.
  std::chrono::milliseconds pause_poll{200};
  // Starts the sort thread with the given body; false when no thread could
  // be started. Unset: a detached std::thread.
  std::function<bool(std::function<void()>)> start_thread;
  // Called with a copy of the event's entry after every change the run (or
  // `start_sort`) makes, under the progress lock, so calls come in order.
  // It must not touch `AppState`. Unset: nothing.
  std::function<void(const SortProgress&)> on_progress;
  // Runs on the sort thread just before each report is applied (a seam for
  // tests: an exception thrown here is a panic of the sort thread).
  std::function<void(std::string_view photo_id)> before_apply;
};

// The app's settings: the engine's data root is `data_root`, every wait as
// the system uses it.
SortSettings default_sort_settings(const std::filesystem::path& data_root);

// `start_sort`: checks the event (the drive text when its folder cannot be
// found or holds no such event, the system's reason when it cannot be read:
// nothing is sorted then) and its privacy note, clears the pause flag,
// claims the one active sort ("A sort is already running." when it is
// taken) and the event's `SortHold` when no other program has it, stores
// the "Starting sort." entry and starts the sort thread, which nobody
// joins. A sort that holds the event takes its owed mark (sort/owed.hpp)
// and clears it once it has read its whole queue. When no thread can be
// started, the entry ends with "Could not start the sort." as its error,
// the active sort is released and that text is the failure.
std::expected<void, std::string> start_sort(AppState& state, const std::filesystem::path& data_root,
                                            std::string_view event_id);
std::expected<void, std::string> start_sort(AppState& state, const std::filesystem::path& data_root,
                                            std::string_view event_id, SortSettings settings);

// The answer of `start_owed_sort`: whether a sort of the event started, and
// when none did, whether the event is still owed one and whether the sort
// of this program that holds the place is paused. `problem`: why the list
// of sorts owed cannot be kept, told once (sort/owed.hpp).
struct OwedSortAnswer {
  bool started = false;
  bool owed = false;
  bool paused = false;
  std::optional<std::string> problem;
};

template <>
struct JsonRecord<OwedSortAnswer> {
  static constexpr std::string_view name = "OwedSortAnswer";
  static constexpr std::array fields{
      json_field<&OwedSortAnswer::started>("started"),
      json_field<&OwedSortAnswer::owed>("owed"),
      json_field<&OwedSortAnswer::paused>("paused"),
      json_field<&OwedSortAnswer::problem>("problem"),
  };
};

// The sort the page asks for by itself: the checks of `start_sort`, then a
// sort of the event starts only when the event is owed one (sort/owed.hpp),
// no sort of this program runs and no other program holds the event's sort,
// running or paused. A sort that runs, paused or not, is left exactly as it
// is: this start never touches the pause flag unless it is accepted, and
// then clears it as every accepted start does. After a sort of the event
// that this program stopped on a failure of its own (not its drive's), the
// event keeps its mark but waits for the user's start.
std::expected<OwedSortAnswer, std::string> start_owed_sort(AppState& state, const std::filesystem::path& data_root,
                                                           std::string_view event_id);
std::expected<OwedSortAnswer, std::string> start_owed_sort(AppState& state, const std::filesystem::path& data_root,
                                                           std::string_view event_id, SortSettings settings);

// Set and clear the pause flag; neither looks at whether a sort runs.
void pause_sort(AppState& state);
void resume_sort(AppState& state);

// A copy of the event's entry, or the empty record for an event never
// sorted in this process. No file access, never fails.
SortProgress sort_progress(AppState& state, std::string_view event_id);

// ---------------------------------------------------------------- inside

// One photo of a sort's queue: its id, its source, and the file found when
// the queue was built. Just before the photo is analysed its file is looked
// for again (`find_photo_file_now`).
struct QueuedPhoto {
  std::string id;
  std::string source_path;
  std::filesystem::path file;
};

struct SortQueue {
  std::filesystem::path event_root;
  std::vector<QueuedPhoto> photos;
  // The queue took the event's owed mark (`take_sort_owed`).
  bool owed = false;
};

// Under the library lock: the event's sort candidates in capture order
// (`capturedAt`, then `fileName`), leaving out the photos of which no file
// can be found; with `take_owed`, the event's owed mark is taken under the
// same lock.
std::expected<SortQueue, std::string> sort_queue(const std::filesystem::path& data_root,
                                                 std::string_view event_id, bool take_owed = false);

// Under the library lock, just before a photo is analysed (the sort holds
// the engine then): the photo is read afresh from the event's catalog and
// its file found by `locate_photo_file` (its "Unsorted" copy, else another
// copy, its source only when no copy is left). None when the photo left the
// catalog, is no sort candidate any more (filed, rejected or taken out of
// "Unsorted" meanwhile) or no file of it is left. Fails as every reader of
// the event does: with the drive text when the event's folder is gone or is
// not the event's (another drive, or the bare folder an unplugged drive
// leaves), with the system's reason when it cannot be read.
std::expected<std::optional<std::filesystem::path>, std::string> find_photo_file_now(
    const std::filesystem::path& data_root, std::string_view event_id, const QueuedPhoto& queued);

// How a run ended: it went through its whole queue (failed analyses
// included), or it stopped part-way (the queue could not be read, the
// engine did not answer its ping, a report could not be applied, the
// event's folder went).
enum class SortEnd { read_all, stopped };

// One whole sort on the calling thread; every outcome goes into the event's
// progress entry. From the first photo the engine could not analyse, each
// step's text ("Photo {} of {}. {} left.") goes on with "Could not analyse
// {} of {} photos so far. Last engine error: {}" ("of 1 photo" for one), as
// the note of a missing number reader does. With `owns_marks` (its program
// holds the event's sort) it takes the event's owed mark with its queue and
// settles it just before a run that read its whole queue ends. Does not
// touch the active sort.
SortEnd run_sort(AppState& state, const std::filesystem::path& data_root, std::string_view event_id,
                 const SortSettings& settings, bool owns_marks);

// The body of the sort thread: `run_sort` inside the crash guard; after a
// run stopped part-way, the event is marked when its drive went, and its
// owed sort waits for the user otherwise; then `hold` and the active sort
// are released.
void run_sort_thread(AppState& state, const std::filesystem::path& data_root, const std::string& event_id,
                     const SortSettings& settings, SortHold& hold) noexcept;

// Ends a run's entry: `running` and `paused` false, `total` and `done` both
// `total`, and the other fields as given.
void finish_sort_progress(AppState& state, std::string_view event_id, std::uint32_t total,
                          std::uint32_t filed, std::uint32_t left_unsorted, std::string message,
                          std::optional<std::string> error,
                          const std::function<void(const SortProgress&)>& on_progress = {});

// The end of a run: "{filed} filed. {total - filed} unsorted."
std::string sort_end_text(std::uint32_t filed, std::uint32_t total);
// `text` followed by each copy the run left where it lies, listed there
// ("Could not remove {path} ({})."): a run that met one ends with this as
// its error, after its end text or its own error, so that it is told once.
std::string sort_told_text(std::string text, const std::vector<std::string>& not_removed);

// The error of a run that went through all its photos but could not have
// `failed` of its `total` photos analysed; `last_error` is the engine's
// text for the last of them. It begins with the end text, because the page
// shows a run's error in place of its counts.
std::string sort_analysis_failure_text(std::uint32_t filed, std::uint32_t total, std::uint32_t failed,
                                       std::string_view last_error);

// The panic's text when it carries one, else "Sorting stopped unexpectedly.".
std::string sort_panic_text(std::exception_ptr error);

}  // namespace corvanta
