#pragma once
// Operating-system facilities shared by every module: the text of an OS error,
// random UUIDs and a hint for large buffers.

#include <cstddef>
#include <string>

namespace corvanta {

// "{} (os error {})": the C-locale (English) message of `err` followed by
// its number, e.g. "No such file or directory (os error 2)". English even
// when the process has set another locale.
std::string os_error_text(int err);
// The system's own description of `err` alone, in the same English:
// "No such file or directory".
std::string os_error_description(int err);

// A random UUID version 4 from getrandom(2): 36 lower-case characters with
// hyphens, "xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx".
std::string new_uuid_v4();

// Asks the system to back the whole 2 MiB pages inside [data, data + size)
// with huge pages: filling a fresh buffer of tens of megabytes then takes a
// few page faults instead of thousands. Only a hint; nothing fails.
void prefer_huge_pages(void* data, std::size_t size);

}  // namespace corvanta
