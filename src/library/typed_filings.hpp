#pragma once
// The filings the page has typed and not seen made yet, kept in a small file
// of the data root ("typed-filings.json") while they are on their way. The
// review sends its filings one after the other, so numbers typed ahead wait
// in the page; the page writes this record whenever that list changes. What
// is still in it when the program starts again (the window closed before they
// were made, a failure while it closed, the page or the program gone) is
// checked against the events' catalogs and told once: the filings whose
// photos are still not where they were typed for.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "records/json.hpp"

namespace corvanta {

// One filing as typed: the photos and the folders they were typed for (one
// number, "Unsorted" or "Rejected"; several numbers for a split).
struct TypedFiling {
  std::string event_id;
  std::vector<std::string> photo_ids;
  std::vector<std::string> numbers;
};

template <>
struct JsonRecord<TypedFiling> {
  static constexpr std::string_view name = "TypedFiling";
  static constexpr std::array fields{
      json_field<&TypedFiling::event_id>("eventId"),
      json_field<&TypedFiling::photo_ids>("photoIds"),
      json_field<&TypedFiling::numbers>("numbers"),
  };
};

// A typed filing that was not made: its event, the names of its photos that
// are not where they were typed for (none when the event's catalog could not
// be read), and the folders typed.
struct UnmadeFiling {
  std::string event_id;
  std::string event_name;
  std::vector<std::string> file_names;
  std::vector<std::string> numbers;
};

template <>
struct JsonRecord<UnmadeFiling> {
  static constexpr std::string_view name = "UnmadeFiling";
  static constexpr std::array fields{
      json_field<&UnmadeFiling::event_id>("eventId"),
      json_field<&UnmadeFiling::event_name>("eventName"),
      json_field<&UnmadeFiling::file_names>("fileNames"),
      json_field<&UnmadeFiling::numbers>("numbers"),
  };
};

std::filesystem::path typed_filings_path(const std::filesystem::path& data_root);

// Replaces the record with `filings` (an empty list removes the file).
std::expected<void, std::string> note_typed_filings(const std::filesystem::path& data_root,
                                                    const std::vector<TypedFiling>& filings);

// Takes the record: the filings in it whose photos are not all in the
// folders typed for them (photos no longer in their event, and events no
// longer in the library, are left out), in record order; the file is
// removed. A record that cannot be read or parsed tells nothing and is
// removed as well.
std::expected<std::vector<UnmadeFiling>, std::string> take_unmade_filings(const std::filesystem::path& data_root);

}  // namespace corvanta
