#include "sort/session.hpp"

#include <source_location>
#include <system_error>
#include <thread>
#include <utility>

#include "assign/apply.hpp"
#include "crash/panic.hpp"
#include "crash/report.hpp"
#include "library/events.hpp"
#include "library/filing.hpp"
#include "library/orderings.hpp"
#include "library/selections.hpp"
#include "library/source_facts.hpp"
#include "library/store.hpp"
#include "sort/owed.hpp"

namespace corvanta {
namespace fs = std::filesystem;

namespace {

std::uint32_t less_floor(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

std::string photo_step_text(std::uint32_t i, std::uint32_t n) {
  return "Photo " + std::to_string(i) + " of " + std::to_string(n) + ". " + std::to_string(less_floor(n, i)) +
         " left.";
}

std::string as_sentence(std::string text) {
  if (text.empty() || (text.back() != '.' && text.back() != '!' && text.back() != '?')) text.push_back('.');
  return text;
}

std::string last_engine_error_text(std::string_view error) {
  return "Last engine error: " + as_sentence(std::string(error));
}

// "Could not analyse {failed} of {of} photos" ("photo" when {of} is 1).
std::string could_not_analyse_text(std::uint32_t failed, std::uint32_t of) {
  return "Could not analyse " + std::to_string(failed) + " of " + std::to_string(of) + (of == 1 ? " photo" : " photos");
}

// The step text of photo i of a run. Without the number reader it says so
// at every step, and from the first failed analysis on it says how many of
// the photos done so far failed and the engine's last error: both stay in
// view under the bar for the rest of the run.
std::string run_step_text(std::uint32_t i, std::uint32_t n, bool reader, std::uint32_t failed,
                          std::string_view last_failure) {
  std::string text = photo_step_text(i, n);
  if (!reader) text += std::string(" ") + kSortNoReaderText;
  if (failed > 0) {
    text += " " + could_not_analyse_text(failed, i - 1) + " so far. " + last_engine_error_text(last_failure);
  }
  return text;
}

// Changes the event's entry (created as the empty record when missing)
// under the progress lock and reports the result to the observer.
template <class Change>
void update_progress(AppState& state, std::string_view event_id, const SortSettings& settings, Change&& change) {
  auto progress = state.progress.lock();
  SortProgress& entry = (*progress)[std::string(event_id)];
  change(entry);
  if (settings.on_progress) settings.on_progress(entry);
}

// What a start asks of the event before it claims the sort: that it exists,
// that its folder is the event's and can be read (the drive text when it is
// away, the system's reason when it cannot be read) and that its privacy
// note was accepted.
std::expected<void, std::string> sortable_event(const fs::path& data_root, std::string_view event_id) {
  const LibraryGuard guard = lock_library(data_root);
  const auto event = find_event(guard, data_root, event_id);
  if (!event) return std::unexpected(event.error());
  if (auto catalog = read_catalog(guard, event->root); !catalog) return std::unexpected(std::move(catalog.error()));
  if (!event->privacy_accepted) return std::unexpected(std::string(kSortPrivacyText));
  return {};
}

// The start of a sort whose event has claimed the active sort: its entry
// says "Starting sort." and its thread starts, holding `hold` until it
// ends. The event's mark stays until the sort has read its whole queue.
std::expected<void, std::string> launch_claimed_sort(AppState& state, const fs::path& data_root,
                                                     std::string_view event_id, SortSettings settings,
                                                     SortHold hold) {
  update_progress(state, event_id, settings, [](SortProgress& entry) {
    entry = SortProgress{};
    entry.running = true;
    entry.message = kSortStartingText;
  });

  std::function<bool(std::function<void()>)> starter = settings.start_thread;
  if (!starter) starter = start_detached_thread;
  auto shared = std::make_shared<const SortSettings>(std::move(settings));
  auto held = std::make_shared<SortHold>(std::move(hold));
  const bool started = starter([&state, data_root, id = std::string(event_id), shared, held] {
    run_sort_thread(state, data_root, id, *shared, *held);
  });
  if (!started) {
    finish_sort_progress(state, event_id, 0, 0, 0, "", std::string(kSortThreadFailedText), shared->on_progress);
    held->release();
    state.active_sort.lock()->reset();
    return std::unexpected(std::string(kSortThreadFailedText));
  }
  return {};
}

// After a run stopped part-way, which leaves the event's mark as it was. A
// run stopped because the event's drive went also marks an event that was
// not owed a sort, for when the drive is back; after a run stopped by a
// failure of its own, the owed sort waits for the user (`owed_sort_stopped`),
// when this program's sort is the one that holds the event's marks.
void after_stopped_run(AppState& state, const fs::path& data_root, std::string_view event_id, bool owns_marks) {
  std::optional<std::string> error;
  {
    auto progress = state.progress.lock();
    const auto it = progress->find(std::string(event_id));
    if (it != progress->end()) error = it->second.error;
  }
  const auto summary = get_event_core(data_root, event_id);
  if (summary && (summary->folder_missing || error == missing_event_folder_text(summary->root))) {
    (void)mark_sort_owed(data_root, event_id);
    return;
  }
  if (owns_marks) owed_sort_stopped(data_root, event_id);
}

}  // namespace

SortSettings default_sort_settings(const fs::path& data_root) {
  SortSettings settings;
  settings.engine.data_root = data_root;
  return settings;
}

std::expected<void, std::string> start_sort(AppState& state, const fs::path& data_root,
                                            std::string_view event_id) {
  return start_sort(state, data_root, event_id, default_sort_settings(data_root));
}

std::expected<void, std::string> start_sort(AppState& state, const fs::path& data_root,
                                            std::string_view event_id, SortSettings settings) {
  if (auto checked = sortable_event(data_root, event_id); !checked) return checked;

  // Cleared before the refusal below: a start while a sort is paused
  // resumes that sort, and is still refused.
  state.paused.store(false);
  {
    auto active = state.active_sort.lock();
    if (active->has_value()) return std::unexpected(std::string(kSortRunningText));
    *active = std::string(event_id);
  }
  // The user's start goes on when another program sorts the event too; it
  // then leaves the event's marks to that program's sort.
  return launch_claimed_sort(state, data_root, event_id, std::move(settings), SortHold::take(data_root, event_id));
}

std::expected<OwedSortAnswer, std::string> start_owed_sort(AppState& state, const fs::path& data_root,
                                                           std::string_view event_id) {
  return start_owed_sort(state, data_root, event_id, default_sort_settings(data_root));
}

std::expected<OwedSortAnswer, std::string> start_owed_sort(AppState& state, const fs::path& data_root,
                                                           std::string_view event_id, SortSettings settings) {
  if (auto checked = sortable_event(data_root, event_id); !checked) return std::unexpected(checked.error());
  const bool owed = is_sort_owed(data_root, event_id);
  const bool waits = owed && sort_owed_waits_for_user(data_root, event_id);
  OwedSortAnswer answer;
  answer.owed = owed;
  const auto told = [&answer] {
    answer.problem = untold_owed_record_problem();
    return answer;
  };
  SortHold hold;
  {
    auto active = state.active_sort.lock();
    // The pause flag is only read here: a sort the user paused stays paused
    // until the user resumes it.
    if (active->has_value()) {
      answer.paused = state.paused.load();
      return told();
    }
    if (!owed || waits) return told();
    // Nor is a sort that another program holds, running or paused, joined.
    hold = SortHold::take(data_root, event_id);
    if (hold.elsewhere()) return told();
    *active = std::string(event_id);
  }
  // An accepted start clears a pause asked for while no sort ran.
  state.paused.store(false);
  auto started = launch_claimed_sort(state, data_root, event_id, std::move(settings), std::move(hold));
  if (!started) return std::unexpected(std::move(started.error()));
  answer.started = true;
  answer.owed = false;
  return told();
}

void pause_sort(AppState& state) { state.paused.store(true); }

void resume_sort(AppState& state) { state.paused.store(false); }

SortProgress sort_progress(AppState& state, std::string_view event_id) {
  auto progress = state.progress.lock();
  const auto it = progress->find(std::string(event_id));
  return it == progress->end() ? SortProgress{} : it->second;
}

std::expected<SortQueue, std::string> sort_queue(const fs::path& data_root, std::string_view event_id,
                                                 bool take_owed) {
  const LibraryGuard guard = lock_library(data_root);
  const auto event = find_event(guard, data_root, event_id);
  if (!event) return std::unexpected(event.error());
  const auto catalog = read_catalog(guard, event->root);
  if (!catalog) return std::unexpected(catalog.error());

  std::vector<const Photo*> candidates = collect_sort_candidates(catalog->photos);
  sort_photos_by_capture(candidates);

  SortQueue queue;
  queue.event_root = event->root;
  // Under the lock that read the queue: a mark made before is for photos
  // in it, one made after for photos that are not.
  queue.owed = take_owed && take_sort_owed(guard, data_root, event_id);
  queue.photos.reserve(candidates.size());
  for (const Photo* photo : candidates) {
    auto file = locate_photo_file(queue.event_root, *photo);
    if (!file) continue;
    queue.photos.push_back(QueuedPhoto{photo->id, photo->source_path, std::move(*file)});
  }
  return queue;
}

std::expected<std::optional<fs::path>, std::string> find_photo_file_now(const fs::path& data_root,
                                                                        std::string_view event_id,
                                                                        const QueuedPhoto& queued) {
  const LibraryGuard guard = lock_library(data_root);
  // The copies may have changed since the queue was built: ask the catalog,
  // in the event's own folder only (its drive may have gone meanwhile).
  const auto event = find_event(guard, data_root, event_id);
  if (!event) return std::unexpected(event.error());
  const auto catalog = read_catalog(guard, event->root);
  if (!catalog) return std::unexpected(catalog.error());
  for (const Photo& photo : catalog->photos) {
    if (photo.id != queued.id) continue;
    // Placed meanwhile (filed, rejected, taken out of "Unsorted"): the
    // user's answer stands, and the engine's time goes to the next photo.
    if (!is_sort_candidate(photo)) return std::nullopt;
    return locate_photo_file(event->root, photo);
  }
  return std::nullopt;
}

void finish_sort_progress(AppState& state, std::string_view event_id, std::uint32_t total, std::uint32_t filed,
                          std::uint32_t left_unsorted, std::string message, std::optional<std::string> error,
                          const std::function<void(const SortProgress&)>& on_progress) {
  auto progress = state.progress.lock();
  SortProgress& entry = (*progress)[std::string(event_id)];
  entry.running = false;
  entry.total = total;
  entry.done = total;
  entry.filed = filed;
  entry.left_unsorted = left_unsorted;
  entry.message = std::move(message);
  entry.error = std::move(error);
  entry.paused = false;
  if (on_progress) on_progress(entry);
}

SortEnd run_sort(AppState& state, const fs::path& data_root, std::string_view event_id,
                 const SortSettings& settings, bool owns_marks) {
  auto queue = sort_queue(data_root, event_id, owns_marks);
  if (!queue) {
    finish_sort_progress(state, event_id, 0, 0, 0, "", queue.error(), settings.on_progress);
    return SortEnd::stopped;
  }
  // Read every photo it took: the mark it took goes, before the end shows
  // (the page asks for an owed sort when it sees the end).
  const auto settle = [&] {
    if (queue->owed) settle_sort_owed(data_root, event_id);
  };
  const auto n = static_cast<std::uint32_t>(queue->photos.size());
  update_progress(state, event_id, settings, [&](SortProgress& entry) {
    entry.message = n > 0 ? photo_step_text(1, n) : std::string(kSortEmptyText);
    entry.error.reset();
    entry.total = n;
    entry.done = 0;
    entry.filed = 0;
    entry.left_unsorted = n;
    entry.running = true;
    entry.paused = false;
  });
  if (n == 0) {
    settle();
    update_progress(state, event_id, settings, [](SortProgress& entry) { entry.running = false; });
    return SortEnd::read_all;
  }

  bool reader = false;
  {
    auto engine = state.engine.lock();
    auto abilities = engine_ping(*engine, settings.engine);
    if (!abilities) {
      // Ended while the engine lock is still held: engine, then progress.
      finish_sort_progress(state, event_id, n, 0, n, "", abilities.error(), settings.on_progress);
      return SortEnd::stopped;
    }
    reader = abilities->rapidocr;
  }
  update_progress(state, event_id, settings, [&](SortProgress& entry) {
    entry.message = reader ? kSortReadingText : kSortNoReaderText;
  });

  std::uint32_t i = 0;
  std::uint32_t filed = 0;
  std::uint32_t failed = 0;
  std::string last_failure;
  // Copies left where they lie that the run met (sort_told_text): told
  // once, with the run's end.
  std::vector<std::string> not_removed;
  for (const QueuedPhoto& queued : queue->photos) {
    ++i;
    while (state.paused.load()) {
      update_progress(state, event_id, settings, [](SortProgress& entry) {
        entry.running = true;
        entry.paused = true;
        entry.message = kSortPausedText;
      });
      std::this_thread::sleep_for(settings.pause_poll);
    }
    update_progress(state, event_id, settings, [&](SortProgress& entry) {
      entry.paused = false;
      entry.message = run_step_text(i, n, reader, failed, last_failure);
    });

    // The photo is looked at when the engine is the sort's: its turn may
    // come only after a look learning, while the user files or deletes it
    // or the watch completes its file.
    std::expected<std::optional<fs::path>, std::string> file;
    std::expected<std::vector<Subject>, std::string> report;
    std::optional<FileLook> analysed;
    {
      auto engine = state.engine.lock();
      file = find_photo_file_now(data_root, event_id, queued);
      if (file && *file) {
        analysed = look_of(**file);
        report = engine_analyze(*engine, **file, settings.engine);
      }
    }
    if (!file) {
      finish_sort_progress(state, event_id, n, filed, less_floor(n, filed), "",
                           sort_told_text(file.error(), not_removed), settings.on_progress);
      return SortEnd::stopped;
    }
    // A photo deleted or placed meanwhile, or with no file left, is counted
    // done and left as it is, unread.
    if (*file) {
      // A failed analysis is not a report: the photo keeps what it had and
      // stays unsorted, and the run's end tells how many photos that hit.
      // An engine the failure stopped starts again with the next request.
      if (!report) {
        ++failed;
        last_failure = std::move(report.error());
      } else {
        if (settings.before_apply) settings.before_apply(queued.id);
        auto applied = apply_recognition(data_root, event_id, queued.id, std::move(*report), analysed);
        if (!applied) {
          finish_sort_progress(state, event_id, n, filed, less_floor(n, filed), "",
                               sort_told_text(applied.error(), not_removed), settings.on_progress);
          return SortEnd::stopped;
        }
        if (applied->filed) ++filed;
        for (std::string& text : applied->not_removed) not_removed.push_back(std::move(text));
      }
    }
    update_progress(state, event_id, settings, [&](SortProgress& entry) {
      entry.done = i;
      entry.filed = filed;
      entry.left_unsorted = less_floor(n, filed);
    });
  }
  std::optional<std::string> error;
  if (failed > 0) error = sort_analysis_failure_text(filed, n, failed, last_failure);
  if (!not_removed.empty()) error = sort_told_text(error.value_or(sort_end_text(filed, n)), not_removed);
  settle();
  finish_sort_progress(state, event_id, n, filed, less_floor(n, filed), sort_end_text(filed, n), std::move(error),
                       settings.on_progress);
  return SortEnd::read_all;
}

std::string sort_told_text(std::string text, const std::vector<std::string>& not_removed) {
  for (const std::string& told : not_removed) {
    if (!text.empty()) text += ' ';
    text += told;
    if (!told.ends_with('.')) text += '.';
  }
  return text;
}

std::string sort_end_text(std::uint32_t filed, std::uint32_t total) {
  return std::to_string(filed) + " filed. " + std::to_string(less_floor(total, filed)) + " unsorted.";
}

std::string sort_analysis_failure_text(std::uint32_t filed, std::uint32_t total, std::uint32_t failed,
                                       std::string_view last_error) {
  const bool one = failed == 1;
  return sort_end_text(filed, total) + " " + could_not_analyse_text(failed, total) + " and left " +
         (one ? "it as it was" : "them as they were") + ". " + last_engine_error_text(last_error);
}

std::string sort_panic_text(std::exception_ptr error) {
  return panic_payload_text(std::move(error)).value_or(std::string(kSortPanicText));
}

void run_sort_thread(AppState& state, const fs::path& data_root, const std::string& event_id,
                     const SortSettings& settings, SortHold& hold) noexcept {
  prepare_thread_for_crashes();
  SortEnd end = SortEnd::stopped;
  try {
    end = run_sort(state, data_root, event_id, settings, hold.owns_marks());
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    try {
      (void)report_panic("sort", error, std::source_location::current(), panic_stack_text(error));
      // The guard has normally stored the report already; the writer then
      // keeps that one.
      (void)write_crash_report(data_root, sort_panic_text(error), "");
    } catch (...) {
    }
    try {
      auto progress = state.progress.lock();
      if (const auto it = progress->find(event_id); it != progress->end()) {
        it->second.running = false;
        it->second.error = std::string(kSortPanicText);
        if (settings.on_progress) settings.on_progress(it->second);
      }
    } catch (...) {
    }
  }
  if (end == SortEnd::stopped) {
    try {
      after_stopped_run(state, data_root, event_id, hold.owns_marks());
    } catch (...) {
    }
  }
  // Released last: the entry has ended before a new sort may start.
  hold.release();
  state.active_sort.lock()->reset();
}

}  // namespace corvanta
