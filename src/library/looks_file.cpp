/*
 * Keeps one rewrite of an event's looks file reversible. `write` saves the file's present bytes,
 * or notes that there were none, and the destructor puts them back unless `keep` was called once
 * the caller's later steps succeeded.
 */
#include "library/looks_file.hpp"

#include "platform/files.hpp"

namespace corvanta {

LooksFileChange::~LooksFileChange() { restore(); }

std::expected<void, std::string> LooksFileChange::write(const LibraryGuard& guard,
                                                        const std::filesystem::path& event_root,
                                                        const Gallery& gallery) {
    // A second write first undoes an unkept first one, so `previous_` holds the bytes from before
    // either write.
    restore();
    const auto path = gallery_path(event_root);
    auto before = read_file_if_exists(path);
    if (!before) return std::unexpected(before.error());
    auto written = write_gallery(guard, event_root, gallery);
    if (!written) return written;
    // The state is set only after a successful write, so a failed write leaves nothing to restore.
    path_ = path;
    previous_ = std::move(*before);
    written_ = true;
    return {};
}

void LooksFileChange::keep() { written_ = false; }

void LooksFileChange::restore() {
    if (!written_) return;
    written_ = false;
    if (previous_) {
        (void)write_atomic(path_, *previous_);
    } else {
        (void)remove_if_exists(path_);
    }
}

}  // namespace corvanta
