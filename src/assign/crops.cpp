/*
 * Writes a report's number crops into a sibling ".staging" folder, then swaps it in by renaming,
 * with the old crop folder set aside as ".previous". The set-aside folder is then deleted or
 * restored. StagedCrops moves through empty, staged, installed and done; install, commit and
 * roll_back act only in the states they expect. The destructor rolls back, so an early return
 * restores the crops. save_crops runs the same steps at once, and number_crop_core reads one file
 * back as base64.
 */
#include "assign/crops.hpp"

#include <map>
#include <system_error>
#include <utility>

#include "library/filing.hpp"
#include "library/numbers.hpp"
#include "library/store.hpp"
#include "platform/base64.hpp"
#include "platform/files.hpp"

namespace corvanta {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMissingCrop = "That crop is missing.";

void remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);  // failures leave harmless leftovers
}

// Checked without following links, so a link at the folder path counts as present.
bool exists_no_follow(const fs::path& path) {
    const auto kind = lstat_kind(path);
    return !kind || kind->has_value();  // an unreadable entry counts as present
}

struct Chosen {
    std::string bytes;
    float confidence = 0.0f;
};

// At most one crop per number: the highest confidence, the earlier subject
// on a tie. Ordered by the number's text, byte by byte.
std::map<std::string, Chosen> choose_crops(const std::vector<Subject>& subjects) {
    // Skips subjects without a number or crop, with a number that does not normalise, or whose
    // crop decodes to nothing. Only a strictly higher confidence replaces a chosen crop, so two
    // 0.9 crops for "7" keep the first. Byte order puts "10" before "9".
    std::map<std::string, Chosen> chosen;
    for (const Subject& subject : subjects) {
        if (!subject.number || !subject.number_crop) continue;
        const auto number = normalize_number(*subject.number);
        if (!number) continue;
        auto bytes = base64_decode(*subject.number_crop);
        if (!bytes || bytes->empty()) continue;
        const auto it = chosen.find(*number);
        if (it != chosen.end() && it->second.confidence >= subject.number_confidence) continue;
        chosen[*number] = Chosen{std::move(*bytes), subject.number_confidence};
    }
    return chosen;
}

bool write_new_file(const fs::path& path, std::string_view bytes) {
    auto file = create_exclusive(path);
    if (!file) return false;
    // A failed write or close removes the partial file, so no half-written crop remains.
    if (!write_fully(file->get(), bytes) || !file->close()) {
        std::error_code ec;
        fs::remove(path, ec);
        return false;
    }
    return true;
}

}  // namespace

StagedCrops StagedCrops::stage(const LibraryGuard& guard, const fs::path& event_root, std::string_view photo_id,
                               const std::vector<Subject>& subjects) {
    StagedCrops staged;
    const auto folder = crops_folder(event_root, photo_id);
    if (!folder) return staged;  // such an id never has crop files
    staged.folder_ = *folder;
    staged.staging_ = folder->parent_path() / (std::string(photo_id) + ".staging");
    staged.previous_ = folder->parent_path() / (std::string(photo_id) + ".previous");
    remove_tree(staged.staging_);  // leftovers of an interrupted earlier run
    remove_tree(staged.previous_);
    // Marked staged even without crops, so install still sets the old folder aside and the photo
    // ends without crops.
    staged.state_ = State::staged;

    const auto chosen = choose_crops(subjects);
    if (chosen.empty()) return staged;
    // In the event folder whose lock is held, never the event folder itself
    // nor anything at its path once its drive is gone.
    const auto at = guard.event_folder(event_root);
    // If the folder cannot be made, the staged list stays empty, with the same effect.
    if (!at || !make_folders_at(*at, staged.staging_.lexically_relative(event_root))) return staged;
    for (const auto& [number, crop] : chosen) {
        // A failed write leaves the crop out; the next one takes its name.
        const auto name = std::to_string(staged.crops_.size()) + ".jpg";
        if (write_new_file(staged.staging_ / name, crop.bytes)) {
            staged.crops_.push_back(CropMeta{number, crop.confidence});
        }
    }
    return staged;
}

// The moved-from object is set to done, so its destructor touches no files.
StagedCrops::StagedCrops(StagedCrops&& other) noexcept
    : state_(std::exchange(other.state_, State::done)),
      folder_(std::move(other.folder_)),
      staging_(std::move(other.staging_)),
      previous_(std::move(other.previous_)),
      had_previous_(other.had_previous_),
      crops_(std::move(other.crops_)) {}

StagedCrops::~StagedCrops() { roll_back(); }

std::vector<CropMeta> StagedCrops::install() {
    if (state_ != State::staged) return {};
    state_ = State::installed;
    // When the old folder cannot be renamed aside it is removed, so roll_back has nothing to
    // restore.
    if (exists_no_follow(folder_)) {
        std::error_code ec;
        fs::rename(folder_, previous_, ec);
        if (ec) {
            remove_tree(folder_);  // cannot be kept aside: the old crops go now
        } else {
            had_previous_ = true;
        }
    }
    if (crops_.empty()) {
        remove_tree(staging_);
        return {};
    }
    std::error_code ec;
    fs::rename(staging_, folder_, ec);
    // A failed swap clears the list, so the catalog records no crops where no folder stands.
    if (ec) {
        remove_tree(staging_);
        crops_.clear();
    }
    return crops_;
}

void StagedCrops::commit() {
    if (state_ == State::installed) {
        if (had_previous_) remove_tree(previous_);
    } else if (state_ == State::staged) {
        remove_tree(staging_);
    }
    state_ = State::done;
}

void StagedCrops::roll_back() {
    if (state_ == State::staged) {
        remove_tree(staging_);
    } else if (state_ == State::installed) {
        remove_tree(folder_);
        // A failed restore rename is ignored.
        if (had_previous_) {
            std::error_code ec;
            fs::rename(previous_, folder_, ec);
        }
    }
    state_ = State::done;
}

std::vector<CropMeta> save_crops(const LibraryGuard& guard, const fs::path& event_root, std::string_view photo_id,
                                 const std::vector<Subject>& subjects) {
    auto staged = StagedCrops::stage(guard, event_root, photo_id, subjects);
    auto crops = staged.install();
    // Committed at once, so the old crop folder is deleted before this returns.
    staged.commit();
    return crops;
}

std::expected<std::string, std::string> number_crop_core(const fs::path& data_root,
                                                         std::string_view event_id,
                                                         std::string_view photo_id,
                                                         std::uint32_t index) {
    const LibraryGuard guard = lock_library(data_root);
    auto opened = open_event(guard, data_root, event_id, EventUse::read);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const std::filesystem::path& root = opened->root;
    const Catalog* catalog = &opened->catalog;
    const Photo* photo = nullptr;
    for (const Photo& p : catalog->photos) {
        if (p.id == photo_id) {
            photo = &p;
            break;
        }
    }
    if (!photo) return std::unexpected(std::string("Photo not found"));
    // The catalog's crop list bounds the index: with two crops, index 2 fails before any file is
    // read.
    if (index >= photo->crops.size()) return std::unexpected(std::string(kMissingCrop));
    const auto folder = crops_folder(root, photo_id);
    if (!folder) return std::unexpected(std::string(kMissingCrop));
    const auto bytes = read_file(*folder / (std::to_string(index) + ".jpg"));
    if (!bytes) return std::unexpected(std::string(kMissingCrop));
    return base64_encode(*bytes);
}

}  // namespace corvanta
