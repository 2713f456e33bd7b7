/*
 * Stores, reads, sends and deletes the one pending crash report in the data root. Every change to
 * that file takes a process-wide mutex. A new report is built from a scrubbed, cut message and
 * stack plus breadcrumbs, machine identity and time, written to a temporary file and put in place
 * by `place_report`. Sending runs in three steps: prepare (read the file, add the note), deliver
 * (post it), and finish (delete the file only if it still holds the bytes that were read), so a
 * report stored in the meantime survives.
 */
#include "crash/report.hpp"

#include "corvanta_version.hpp"
#include "crash/breadcrumbs.hpp"
#include "crash/report_core.hpp"
#include "crash/scrub.hpp"
#include "platform/files.hpp"
#include "platform/machine_id.hpp"
#include "platform/os.hpp"
#include "platform/text.hpp"
#include "platform/time.hpp"
#include "records/json.hpp"
#include "telemetry/service.hpp"

#include <atomic>
#include <mutex>
#include <unistd.h>

namespace corvanta {
namespace {

// Writers of this process take turns, so two panics at the same moment leave
// one whole report (the fatal-signal path is kept apart by the link, which
// never replaces).
std::mutex g_write_mutex;
// Joined with the process id, this gives each temporary name its own suffix, e.g.
// "crash-pending.4021.0.tmp" and then "crash-pending.4021.1.tmp", so concurrent writers in one
// process or across processes never share a file.
std::atomic<unsigned> g_tmp_counter{0};

std::filesystem::path pending_path(const std::filesystem::path& root) { return root / std::string(kPendingCrashFile); }

// Given to `place_report` as its test of the pending file: true when the file cannot be read or
// does not parse.
bool existing_is_damaged(const char* path) {
    auto bytes = read_file(path);
    return !bytes || !parse_crash_report(*bytes).has_value();
}

}  // namespace

std::string_view crash_os_name() noexcept { return "linux"; }

// Chosen at compile time, so only one branch exists in a build.
std::string_view crash_arch_name() noexcept {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return "powerpc64le";
#elif defined(__s390x__)
    return "s390x";
#else
    return "unknown";
#endif
}

std::expected<void, std::string> write_crash_report(const std::filesystem::path& data_root,
                                                    std::string_view message, std::string_view stack) {
    // An empty data root (no home folder was found) must never mean the
    // working folder.
    if (data_root.empty()) return std::unexpected(std::string("There is no data folder to store the crash report in."));
    std::lock_guard lock(g_write_mutex);
    std::filesystem::path final_path = pending_path(data_root);
    // Checked while holding the lock, so two panics cannot both pass it. When a readable report is
    // already pending, the first report wins and this call succeeds without writing.
    if (read_pending_crash(data_root)) return {};
    (void)create_folders(data_root);
    std::string scrubbed_message = truncate_utf8(scrub_text(message), kCrashMessageMax);
    std::string scrubbed_stack = truncate_utf8(scrub_text(stack), kCrashStackMax);
    crash_detail::BreadcrumbCopy crumbs;
    crash_detail::try_copy_breadcrumbs(crumbs);
    std::string id = machine_id();
    std::string now = now_rfc3339();
    crash_detail::ReportFields fields{kAppVersion, crash_os_name(), crash_arch_name(), scrubbed_message,
                                      scrubbed_stack, &crumbs, id, "", now};
    crash_detail::StringText text;
    crash_detail::format_report(fields, text);
    std::filesystem::path tmp = data_root / ("crash-pending." + std::to_string(::getpid()) + "." +
                                             std::to_string(g_tmp_counter.fetch_add(1)) + ".tmp");
    // A positive `rc` is an OS error number turned into text; zero or a negative value counts as
    // success.
    int rc = crash_detail::place_report(tmp.c_str(), final_path.c_str(), text.text, existing_is_damaged);
    if (rc > 0) return std::unexpected(os_error_text(rc));
    return {};
}

// A missing file, a failed read and a failed parse all give nullopt, so a caller cannot tell them
// apart.
std::optional<CrashReport> read_pending_crash(const std::filesystem::path& data_root) {
    if (data_root.empty()) return std::nullopt;
    auto bytes = read_file(pending_path(data_root));
    if (!bytes) return std::nullopt;
    auto report = parse_crash_report(*bytes);
    if (!report) return std::nullopt;
    return std::move(*report);
}

// The write's result is ignored. The answer is whatever is pending afterwards, which may be an
// earlier report rather than this one.
std::optional<CrashReport> record_frontend_crash_core(const std::filesystem::path& data_root,
                                                      std::string_view message, std::string_view stack) {
    (void)write_crash_report(data_root, message, stack);
    return read_pending_crash(data_root);
}

std::expected<CrashUpload, std::string> prepare_crash_upload(const std::filesystem::path& data_root,
                                                             std::string_view note) {
    if (data_root.empty()) return std::unexpected(std::string(kNoCrashToSend));
    auto bytes = read_file(pending_path(data_root));
    if (!bytes) return std::unexpected(std::string(kNoCrashToSend));
    auto report = parse_crash_report(*bytes);
    if (!report) return std::unexpected(std::string(kNoCrashToSend));
    // Any note already stored is replaced. `bytes` keeps the file exactly as read, for the
    // comparisons in `finish_crash_upload` and `keep_unsendable_crash`.
    report->note = truncate_utf8(scrub_text(note), kCrashNoteMax);
    auto with_note = to_pretty_json(*report);
    if (!with_note) return std::unexpected(std::move(with_note.error()));
    return CrashUpload{std::move(*bytes), std::move(*with_note), crash_report_to_value(*report)};
}

bool deliver_crash_upload(const CrashUpload& upload) {
    // Any status other than 200, even another 2xx, counts as not delivered.
    auto response = service_post("/v1/crash", upload.body);
    return response && response->status == 200;
}

void finish_crash_upload(const std::filesystem::path& data_root, const CrashUpload& upload) {
    std::lock_guard lock(g_write_mutex);
    auto bytes = read_file(pending_path(data_root));
    // The bytes are compared under the lock. If the report was discarded or replaced after it was
    // read, the newer file is left alone.
    if (bytes && *bytes == upload.stored) (void)remove_if_exists(pending_path(data_root));
}

bool crash_service_set() { return service_address_set(service_settings()); }

std::string keep_unsendable_crash(const std::filesystem::path& data_root, const CrashUpload& upload) {
    int rc = 0;
    // When adding the note leaves the stored form unchanged, there is nothing to write and `rc`
    // stays 0.
    if (upload.with_note != upload.stored) {
        std::lock_guard lock(g_write_mutex);
        const std::filesystem::path final_path = pending_path(data_root);
        auto bytes = read_file(final_path);
        if (bytes && *bytes == upload.stored) {
            std::filesystem::path tmp = data_root / ("crash-pending." + std::to_string(::getpid()) + "." +
                                                     std::to_string(g_tmp_counter.fetch_add(1)) + ".tmp");
            rc = crash_detail::replace_report(tmp.c_str(), final_path.c_str(), upload.with_note);
        }
    }
    // `rc` is 0 both when the note was stored and when the file had changed and nothing was
    // written.
    if (rc == 0) return std::string(kCrashNoService);
    return "This copy of Corvanta cannot send reports: it was built without an address to send them to. The report "
           "is still on this computer, but your note could not be kept with it (" +
           os_error_text(rc) + ").";
}

std::expected<void, std::string> send_pending_crash(const std::filesystem::path& data_root, std::string_view note) {
    auto upload = prepare_crash_upload(data_root, note);
    if (!upload) return std::unexpected(std::move(upload.error()));
    if (!crash_service_set()) return std::unexpected(keep_unsendable_crash(data_root, *upload));
    if (!deliver_crash_upload(*upload)) return std::unexpected(std::string(kCrashNotSent));
    finish_crash_upload(data_root, *upload);
    return {};
}

void discard_pending_crash(const std::filesystem::path& data_root) noexcept {
    // Without this check, an empty root would resolve "crash-pending.json" against the working
    // folder.
    if (data_root.empty()) return;
    // Taking the lock or removing the file may throw; letting that out of a noexcept function
    // would call std::terminate.
    try {
        std::lock_guard lock(g_write_mutex);
        (void)remove_if_exists(pending_path(data_root));
    } catch (...) {
    }
}

}  // namespace corvanta
