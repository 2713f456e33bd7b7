#pragma once
// The watch folder of an event (typically where a tethered camera or a card
// reader writes while shooting): storing it, and polling it. A poll first
// brings the catalog in line with what was deleted on disk outside the
// program (copies, whole folders), then imports the new photo files of the
// watch folder.
//
// A new file is imported only once it has stopped changing: its size and
// modification time must be the same as at the previous poll of the event
// (remembered in memory), so a file the camera is still writing is taken,
// complete, at the next poll.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "records/records.hpp"

namespace corvanta {

inline constexpr const char* kChooseWatchFolderText = "Choose a folder to watch.";

// `set_watch`: stores the trimmed text as the event's watch folder ("" stops
// watching) and returns it. "Choose a folder to watch." when a non-empty
// text is not an existing folder (the old one stays).
std::expected<std::string, std::string> set_watch_core(const std::filesystem::path& data_root,
                                                       std::string_view event_id, std::string_view path);

// What the polls remember of the files they saw but did not take yet: per
// event, the size and modification time of each such file at the last
// poll. Safe to share between polls running at once.
class WatchMemory {
 public:
  struct Seen {
    std::uintmax_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const Seen&) const = default;
  };
  using Files = std::map<std::string, Seen>;  // source text -> what was seen

  // Remembers `now` for the event and answers what was remembered before.
  Files exchange(std::string_view event_id, Files now);

 private:
  std::mutex mutex_;
  std::map<std::string, Files, std::less<>> events_;
};

// The memory that `poll_watch_folder` uses: one for the process.
WatchMemory& process_watch_memory();

// `poll_watch`: three holds of the library lock in turn: retired sources
// whose files are gone are forgotten; copies and folders deleted on disk
// leave the catalog (photos with no copy left are dropped and their sources
// retired); then, with a watch folder set, the watch import (which rewrites
// the catalog even when nothing is new). `removed` counts the photos that
// lost a copy, plus 1 when folders were dropped.
std::expected<ImportSummary, std::string> poll_watch_folder(const std::filesystem::path& data_root,
                                                            std::string_view event_id);
std::expected<ImportSummary, std::string> poll_watch_folder(const std::filesystem::path& data_root,
                                                            std::string_view event_id, WatchMemory& memory);

}  // namespace corvanta
