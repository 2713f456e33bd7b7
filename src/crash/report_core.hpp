#pragma once
// Allocation-free pieces of the report writer, shared by the ordinary writer
// and the fatal-signal path: the pretty JSON text of a report, the UTC time
// text, and placing the file without ever replacing a pending report.

#include "crash/breadcrumbs.hpp"
#include "crash/scrub_core.hpp"

#include <cstddef>
#include <string_view>

namespace corvanta::crash_detail {

struct ReportFields {
    std::string_view app_version;
    std::string_view os;
    std::string_view arch;
    std::string_view message;  // already scrubbed and cut
    std::string_view stack;    // already scrubbed and cut
    const BreadcrumbCopy* breadcrumbs;
    std::string_view machine_id;
    std::string_view note;
    std::string_view occurred_at;
};

// The stored (pretty) form: two-space indentation, one member per line,
// breadcrumbs one per line or "[]", no final line feed.
template <class Out>
void format_report(const ReportFields& f, Out& out) {
    auto member = [&](std::string_view key, std::string_view value, bool last) {
        out.append("  ");
        append_json_string(key, out);
        out.append(": ");
        append_json_string(value, out);
        out.append(last ? "\n" : ",\n");
    };
    out.append("{\n");
    member("appVersion", f.app_version, false);
    member("os", f.os, false);
    member("arch", f.arch, false);
    member("message", f.message, false);
    member("stack", f.stack, false);
    out.append("  \"breadcrumbs\": ");
    if (!f.breadcrumbs || f.breadcrumbs->count == 0) {
        out.append("[],\n");
    } else {
        out.append("[\n");
        for (std::size_t i = 0; i < f.breadcrumbs->count; ++i) {
            out.append("    ");
            append_json_string(f.breadcrumbs->name(i), out);
            out.append(i + 1 < f.breadcrumbs->count ? ",\n" : "\n");
        }
        out.append("  ],\n");
    }
    member("machineId", f.machine_id, false);
    member("note", f.note, false);
    member("occurredAt", f.occurred_at, true);
    out.append("}");
}

// The current UTC time as RFC 3339 text ("2026-12-14T09:07:22.123+00:00",
// fraction of 0, 3, 6 or 9 digits), from clock_gettime only.
// Async-signal-safe. `buf` needs 40 bytes.
std::string_view utc_now_text(char* buf) noexcept;

// Writes `bytes` to `tmp_path`, then links it to `final_path` without
// replacing anything. Returns 0 on success, -1 when a report was already
// there (kept; the temporary file is removed), or the errno of the failed
// step. When `replace_damaged` is set and returns true for the existing file,
// the new report is renamed over it. Async-signal-safe when
// `replace_damaged` is null.
int place_report(const char* tmp_path, const char* final_path, std::string_view bytes,
                 bool (*replace_damaged)(const char* final_path)) noexcept;

// Writes `bytes` to `tmp_path`, then renames it over `final_path`: for a
// report this writer placed itself a moment ago, now completed. Returns 0 or
// the errno of the failed step (the temporary file is then removed).
// Async-signal-safe.
int replace_report(const char* tmp_path, const char* final_path, std::string_view bytes) noexcept;

}  // namespace corvanta::crash_detail
