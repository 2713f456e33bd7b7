#pragma once
// Filing by hand, deleting photos and undoing the last filing. Each takes the
// library lock for its whole read-modify-write, and is all or nothing on
// disk: copies are made first, and copy files are deleted only once the
// catalog is written.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"

namespace corvanta {

// Each operation answers its count with what it tells beside it
// (`CountOutcome::not_removed`): the copies left where they lie, listed
// there, that it or a filing killed before it was to delete.

// Moves the photos into `folder` ("Unsorted", "Rejected" or a number, which
// is normalised): the count moved, "Enter a competition number.", or the
// first error, in which case nothing changed.
std::expected<CountOutcome, std::string> file_photos_core(const std::filesystem::path& data_root,
                                                          std::string_view event_id,
                                                          const std::vector<std::string>& photo_ids,
                                                          std::string_view folder);

// Removes the photos from the event with their copies, thumbnails and crops
// (never their source files): the count deleted.
std::expected<CountOutcome, std::string> delete_photos_core(const std::filesystem::path& data_root,
                                                            std::string_view event_id,
                                                            const std::vector<std::string>& photo_ids);

// Returns the photos of the last filing to "Unsorted": the count returned,
// or "Nothing to undo.".
std::expected<CountOutcome, std::string> undo_last_core(const std::filesystem::path& data_root,
                                                        std::string_view event_id);

}  // namespace corvanta
