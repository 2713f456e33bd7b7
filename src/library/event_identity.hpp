#pragma once
// Whose event a folder holds. The events index names each event's folder by
// its path, and a path can name another folder than the event's: another
// drive mounted at the same point, holding another event folder of the
// same name, or the bare folder that a drive mounted on the event folder
// itself leaves behind when it is unplugged. The event's own record in its
// hidden folder ("event.json", written when the event is made and never
// changed here) tells them apart: a folder is the event's only when that
// record names the event's id.
//
// A folder whose record file is missing, or does not parse (an older
// program's write cut short by a power loss, say), names no event at all:
// it is taken as the event's when it holds the event's catalog, as every
// event folder does, and as no event's when it does not (a bare folder).
// Only a record that names another id, or a folder without the event's
// files, rules it out, so that an event whose record file alone was lost
// is not locked out for good.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace corvanta {

// Empty when the event folder open as `folder` (any descriptor of it, an
// O_PATH one included) is the event `id`'s. Otherwise the drive text
// (`missing_event_folder_text` of `root`) when it holds another event or
// none; the system's text when the folder or its record cannot be read
// (a dead network or FUSE file system, an I/O error, no permission): an
// event that cannot be read is no empty event.
std::expected<void, std::string> check_event_identity_at(int folder, const std::filesystem::path& root,
                                                         std::string_view id);

// The same for whatever the path `root` names now; the drive text when it
// names nothing, or no folder.
std::expected<void, std::string> check_event_identity(const std::filesystem::path& root, std::string_view id);

// The folder at `root` opened (O_PATH) and found to be the event `id`'s in
// that very folder, for making or writing things in it without the event's
// lock: what is made through the handle lands in the event's folder even
// should its drive go meanwhile, never in the bare folder it leaves behind
// or in another drive's event mounted at its path. Fails as
// `check_event_identity`.
std::expected<FileHandle, std::string> open_event_folder(const std::filesystem::path& root, std::string_view id);

// Empty while the path `root` still names the folder open as `folder`;
// else the drive text (its drive went, or another one is mounted there), or
// why the path cannot be examined.
std::expected<void, std::string> check_still_at(int folder, const std::filesystem::path& root);

}  // namespace corvanta
