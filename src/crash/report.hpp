#pragma once
// The pending crash report ("crash-pending.json" in the data root) and the
// bodies of the four crash commands.

#include "records/json.hpp"
#include "records/records.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

inline constexpr std::string_view kPendingCrashFile = "crash-pending.json";
inline constexpr std::size_t kCrashMessageMax = 2000;
inline constexpr std::size_t kCrashStackMax = 8000;
inline constexpr std::size_t kCrashNoteMax = 1000;
inline constexpr std::string_view kNoCrashToSend = "There is no crash report to send.";
inline constexpr std::string_view kCrashNotSent = "The report is still on this computer. It can be sent next time.";
// What `send_crash` answers in a build made without a service address.
inline constexpr std::string_view kCrashNoService =
    "This copy of Corvanta cannot send reports: it was built without an address to send them to. The report and "
    "your note are still on this computer.";

// "linux" and the architecture this build runs on ("x86_64", "aarch64", ...).
std::string_view crash_os_name() noexcept;
std::string_view crash_arch_name() noexcept;

// Stores a new report (message and stack scrubbed and cut, the breadcrumbs
// when the ring's lock is free at the first try, the machine identity, the
// time, an empty note) unless a readable report is already pending: the
// first report wins. The file appears whole or not at all (a temporary file
// linked into place without replacing). A pending file that does not parse
// is replaced. Fails with the OS error text of a failed write.
std::expected<void, std::string> write_crash_report(const std::filesystem::path& data_root,
                                                    std::string_view message, std::string_view stack);

// The pending report; none when the file is missing, unreadable or does not
// parse.
std::optional<CrashReport> read_pending_crash(const std::filesystem::path& data_root);

// `record_frontend_crash`: stores the front end's failure (unless a report is
// pending) and answers the pending report.
std::optional<CrashReport> record_frontend_crash_core(const std::filesystem::path& data_root,
                                                      std::string_view message, std::string_view stack);

// `send_crash`: posts the pending report, with the scrubbed note, to
// "/v1/crash"; deletes it after status 200. Fails with kNoCrashToSend or
// kCrashNotSent, or, in a build without a service address, with
// kCrashNoService: nothing is sent, and the note is kept with the pending
// report, which stays on this computer for good.
std::expected<void, std::string> send_pending_crash(const std::filesystem::path& data_root, std::string_view note);

// `send_pending_crash` in three steps, for a caller that sends on a thread
// of its own: what is sent (read and scrubbed now), the request, and what
// follows a delivery.
struct CrashUpload {
    std::string stored;     // the pending file's bytes, as read
    std::string with_note;  // the stored form of the report with the note
    JsonValue body;         // the report with the note
};
// Fails with kNoCrashToSend.
std::expected<CrashUpload, std::string> prepare_crash_upload(const std::filesystem::path& data_root,
                                                             std::string_view note);
// Posts the report to "/v1/crash": true for status 200.
bool deliver_crash_upload(const CrashUpload& upload);
// After a delivery: deletes the pending file, unless it no longer holds the
// report that was sent (discarded meanwhile, and maybe a new one stored).
void finish_crash_upload(const std::filesystem::path& data_root, const CrashUpload& upload);
// Whether this build has a service to send reports to.
bool crash_service_set();
// When the report cannot be sent from this build: the pending report keeps
// the user's note (the dialog offers it again with the report), unless the
// file no longer holds the report that was read. Gives what `send_crash`
// answers: kCrashNoService, or, when the note could not be stored, a text
// that says so.
std::string keep_unsendable_crash(const std::filesystem::path& data_root, const CrashUpload& upload);

// `discard_crash`: deletes the pending report; every failure is ignored.
void discard_pending_crash(const std::filesystem::path& data_root) noexcept;

}  // namespace corvanta
