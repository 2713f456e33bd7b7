#pragma once
// The watch folder of an event (typically where a tethered camera or a card
// reader writes while shooting): storing it, and polling it. A poll first
// brings the catalog in line with what was deleted on disk outside the
// program (copies, whole folders), then imports the new photo files of the
// watch folder.
//
// A file of the watch folder is taken once it looks finished (see the
// README): its size and modification time are the same as at the previous
// poll of the event (remembered in memory), and its format shows it whole
// (rawscan/wholeness.hpp). A file whose format shows it unfinished (a JPEG
// without its end marker, say) is taken only once it has also kept its size
// and time for the memory's `partial_quiet`: a camera's transfer that stalls
// for seconds goes on meanwhile, and a camera file that really lacks its end
// is still taken, later. A file whose format cannot tell is taken at the
// second poll, as before.
//
// A known source that grows later, its photo's copies being the start of
// its bytes, completes that photo instead of adding one (import.hpp).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "library/source_facts.hpp"
#include "records/records.hpp"

namespace corvanta {

inline constexpr const char* kChooseWatchFolderText = "Choose a folder to watch.";

// `set_watch`: stores the trimmed text as the event's watch folder ("" stops
// watching) and returns it. "Choose a folder to watch." when a non-empty
// text is not an existing folder (the old one stays).
std::expected<std::string, std::string> set_watch_core(const std::filesystem::path& data_root,
                                                       std::string_view event_id, std::string_view path);

// How long a file whose format shows it unfinished must keep its size and
// time before the watch takes it anyway. A camera's wireless transfer stalls
// for seconds when its signal drops, and the network's retries back off
// (1, 2, 4, 8, 16 s): half a minute outlasts such a stall, while a file
// still unfinished then was most likely abandoned by its transfer (and is
// completed if the transfer resumes later).
inline constexpr std::chrono::milliseconds kWatchPartialQuiet{30'000};

// What the polls remember of the files they saw but did not take yet: per
// event, the size and modification time of each such file and since when
// the polls have seen it so. Safe to share between polls running at once.
class WatchMemory {
 public:
  using Clock = std::chrono::steady_clock;
  using Files = std::map<std::string, FileLook>;  // source text -> what was seen

  // `clock` tells the time (tests pass their own).
  explicit WatchMemory(std::chrono::milliseconds partial_quiet = kWatchPartialQuiet,
                       std::function<Clock::time_point()> clock = Clock::now)
      : partial_quiet_(partial_quiet), clock_(std::move(clock)) {}

  std::chrono::milliseconds partial_quiet() const { return partial_quiet_; }

  // Remembers `now` for the event and answers, for each of its files that
  // looks as it did at the previous poll, how long the polls have seen it
  // so. A file that changed, or was not seen before, is not in the answer.
  std::map<std::string, Clock::duration> observe(std::string_view event_id, const Files& now);

 private:
  struct Entry {
    FileLook look;
    Clock::time_point since;
  };
  std::mutex mutex_;
  std::map<std::string, std::map<std::string, Entry>, std::less<>> events_;
  std::chrono::milliseconds partial_quiet_;
  std::function<Clock::time_point()> clock_;
};

// The memory that `poll_watch_folder` uses: one for the process.
WatchMemory& process_watch_memory();

// `poll_watch`: three holds of the library lock in turn: retired sources
// whose files are gone are forgotten; copies and folders deleted on disk
// leave the catalog (photos with no copy left are dropped and their sources
// retired); then, with a watch folder set, the watch import (which rewrites
// the catalog even when nothing is new). `removed` counts the photos that
// lost a copy, plus 1 when folders were dropped, plus the photos the import
// completed (a change the page shows, not a photo added). The first two
// steps change the event only while the poll holds its lock, taken when
// free; otherwise they are left to a later poll, without a failure.
std::expected<ImportSummary, std::string> poll_watch_folder(const std::filesystem::path& data_root,
                                                            std::string_view event_id);
std::expected<ImportSummary, std::string> poll_watch_folder(const std::filesystem::path& data_root,
                                                            std::string_view event_id, WatchMemory& memory);

}  // namespace corvanta
