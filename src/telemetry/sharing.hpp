#pragma once
// Recognition sharing: the switch command and the batch upload of the queue
// that the filing operations fill (library/sharing_queue.hpp).

#include "telemetry/service_transport.hpp"

#include <exception>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvanta {

inline constexpr std::size_t kTelemetryBatchMax = 100;
inline constexpr std::string_view kTelemetryNotSent = "Could not send recognition data.";

// `set_recognition_sharing`: stores the switch in "recognition.json"; off
// also deletes the queue (under the library lock). Switching on ignores a
// failed write (the next read shows the old state); switching off that
// cannot be stored fails with a sentence, so the user knows sharing is
// still on.
std::expected<void, std::string> set_sharing(const std::filesystem::path& data_root, bool enabled);

// After a successful filing step: when sharing is on and the queue is not
// empty, starts the upload on a thread of its own and returns at once.
// Only one upload runs at a time; a trigger while one runs is folded into it
// (it goes on with what was queued meanwhile). Never fails.
void flush_telemetry();  // for app_data_dir()
void flush_telemetry(const std::filesystem::path& data_root);
void flush_telemetry(const std::filesystem::path& data_root, const ServiceSettings& settings);

// The upload thread's body: waits for the upload lock, uploads, ignores the
// result.
void run_telemetry_upload(const std::filesystem::path& data_root);

// Sends the queue in batches of at most 100 to "/v1/telemetry". Each batch
// reads the switch again and takes its records under the library lock (with
// sharing off the queue is deleted and the upload ends), is sent without the
// lock, and once delivered its records, exactly those, leave the queue under
// the lock again: records queued meanwhile stay. Fails with the client's
// text, or kTelemetryNotSent for any status but 200; nothing is removed then.
std::expected<void, std::string> upload_telemetry(const std::filesystem::path& data_root);
std::expected<void, std::string> upload_telemetry(const std::filesystem::path& data_root,
                                                  const ServiceSettings& settings);

// Hooks for the upload thread, installed by the crash hook: `enter` runs
// first on the thread; an exception that escapes the upload goes to `panic`
// instead of ending the process.
struct UploadThreadHooks {
    void (*enter)() = nullptr;
    void (*panic)(std::string_view unit, std::exception_ptr error) = nullptr;
};
void set_upload_thread_hooks(UploadThreadHooks hooks);

// Waits until no upload thread is running (tests, and an orderly exit).
void wait_for_telemetry_idle();

}  // namespace corvanta
