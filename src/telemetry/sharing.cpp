#include "telemetry/sharing.hpp"

#include "corvanta_version.hpp"
#include "library/sharing_queue.hpp"
#include "library/store.hpp"
#include "platform/datadir.hpp"
#include "platform/files.hpp"
#include "platform/machine_id.hpp"
#include "records/json.hpp"
#include "records/records.hpp"

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

namespace corvanta {
namespace {

struct UploadJob {
    std::filesystem::path data_root;
    ServiceSettings settings;
};

// Never destroyed: a detached upload thread may outlive main.
struct UploadState {
    std::mutex mutex;
    std::condition_variable idle;
    bool running = false;
    std::optional<UploadJob> folded;  // a trigger that arrived while running
    UploadThreadHooks hooks;
    std::mutex upload_lock;  // held for the whole of one upload
};

UploadState& state() {
    static UploadState* s = new UploadState;
    return *s;
}

std::string batch_body(const std::vector<RecognitionEvent>& queue, std::size_t n) {
    JsonValue events = JsonValue::array();
    for (std::size_t i = 0; i < n; ++i) events.push(recognition_event_to_value(queue[i]));
    JsonValue body = JsonValue::object();
    body.set("appVersion", JsonValue(kAppVersion));
    body.set("events", std::move(events));
    body.set("machineId", JsonValue(machine_id()));
    return to_compact_json(body);
}

std::string record_text(const RecognitionEvent& record) { return to_compact_json(recognition_event_to_value(record)); }

// How many records at the front of the queue, as read again after a batch
// was delivered, are that batch's. Meanwhile records are only added at the
// end (the oldest dropped past the queue's limit) or the whole queue is
// deleted, so the batch's records still there are the front of the queue
// and the batch's last ones; 0 when none of them is there.
std::size_t sent_records_at_front(const std::vector<RecognitionEvent>& queue,
                                  const std::vector<RecognitionEvent>& batch) {
    std::vector<std::string> sent;
    sent.reserve(batch.size());
    for (const RecognitionEvent& record : batch) sent.push_back(record_text(record));
    std::vector<std::string> front;
    front.reserve(std::min(queue.size(), batch.size()));
    for (std::size_t i = 0; i < queue.size() && i < batch.size(); ++i) front.push_back(record_text(queue[i]));
    for (std::size_t dropped = 0; dropped < sent.size(); ++dropped) {
        const std::size_t still = sent.size() - dropped;
        if (still > front.size()) continue;
        if (std::equal(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(still),
                       sent.begin() + static_cast<std::ptrdiff_t>(dropped)))
            return still;
    }
    return 0;
}

void upload_thread(UploadJob job) {
    UploadState& s = state();
    UploadThreadHooks hooks;
    {
        std::lock_guard lock(s.mutex);
        hooks = s.hooks;
    }
    if (hooks.enter) hooks.enter();
    for (;;) {
        bool delivered = false;
        try {
            std::lock_guard upload(s.upload_lock);
            delivered = upload_telemetry(job.data_root, job.settings).has_value();
        } catch (...) {
            if (hooks.panic) hooks.panic("recognition upload", std::current_exception());
        }
        std::lock_guard lock(s.mutex);
        if (s.folded && delivered) {
            job = std::move(*s.folded);
            s.folded.reset();
            continue;
        }
        // After a failure a folded trigger is dropped: its records stay
        // queued for the next filing's upload instead of retrying at once.
        s.folded.reset();
        s.running = false;
        s.idle.notify_all();
        return;
    }
}

}  // namespace

constexpr std::string_view kNoDataRoot = "There is no data folder for recognition sharing.";

std::expected<void, std::string> set_sharing(const std::filesystem::path& data_root, bool enabled) {
    // An empty data root (no home folder was found) never means the working
    // folder. Sharing cannot be on without one, so off is what holds.
    if (data_root.empty()) return {};
    (void)create_folders(data_root);
    auto text = to_pretty_json(Sharing{enabled});  // a flag: never fails
    auto stored = text ? write_atomic(sharing_path(data_root), *text) : std::expected<void, std::string>(
                                                                           std::unexpected(text.error()));
    if (enabled) return {};
    {
        LibraryGuard guard = lock_library(data_root);
        (void)remove_if_exists(telemetry_queue_path(data_root));
    }
    if (!stored) return std::unexpected("Recognition sharing could not be switched off (" + stored.error() + ").");
    return {};
}

void flush_telemetry() { flush_telemetry(app_data_dir()); }

void flush_telemetry(const std::filesystem::path& data_root) { flush_telemetry(data_root, service_settings()); }

void flush_telemetry(const std::filesystem::path& data_root, const ServiceSettings& settings) {
    try {
        if (data_root.empty() || !sharing_enabled(data_root) || !is_existing_file(telemetry_queue_path(data_root))) return;
        UploadState& s = state();
        std::lock_guard lock(s.mutex);
        if (s.running) {
            s.folded = UploadJob{data_root, settings};
            return;
        }
        s.running = true;
        try {
            std::thread(upload_thread, UploadJob{data_root, settings}).detach();
        } catch (...) {
            s.running = false;
            s.idle.notify_all();
        }
    } catch (...) {
        // Never fails: the records stay queued for the next trigger.
    }
}

void run_telemetry_upload(const std::filesystem::path& data_root) {
    std::lock_guard upload(state().upload_lock);
    (void)upload_telemetry(data_root);
}

std::expected<void, std::string> upload_telemetry(const std::filesystem::path& data_root) {
    return upload_telemetry(data_root, service_settings());
}

std::expected<void, std::string> upload_telemetry(const std::filesystem::path& data_root,
                                                  const ServiceSettings& settings) {
    if (data_root.empty()) return std::unexpected(std::string(kNoDataRoot));
    for (;;) {
        std::vector<RecognitionEvent> batch;
        {
            LibraryGuard guard = lock_library(data_root);
            // Consent is read again before every batch: once it is withdrawn
            // nothing more is sent and the queue goes.
            if (!sharing_enabled(data_root)) {
                (void)remove_if_exists(telemetry_queue_path(data_root));
                return {};
            }
            std::vector<RecognitionEvent> queue = read_telemetry_queue(guard, data_root);
            if (queue.empty()) return {};
            const std::size_t n = std::min(kTelemetryBatchMax, queue.size());
            batch.assign(std::make_move_iterator(queue.begin()),
                         std::make_move_iterator(queue.begin() + static_cast<std::ptrdiff_t>(n)));
        }
        // The request runs without the library lock: filings, listings and
        // new records go on while the service takes its time.
        auto response = service_post_bytes(settings, "/v1/telemetry", batch_body(batch, batch.size()));
        if (!response) return std::unexpected(response.error());
        if (response->status != 200) return std::unexpected(std::string(kTelemetryNotSent));
        LibraryGuard guard = lock_library(data_root);
        std::vector<RecognitionEvent> queue = read_telemetry_queue(guard, data_root);
        const std::size_t sent = sent_records_at_front(queue, batch);
        if (sent == 0) continue;  // the queue went or was replaced meanwhile
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(sent));
        auto written = write_telemetry_queue(guard, data_root, queue);
        if (!written) return std::unexpected(written.error());
        if (queue.empty()) return {};
    }
}

void set_upload_thread_hooks(UploadThreadHooks hooks) {
    std::lock_guard lock(state().mutex);
    state().hooks = hooks;
}

void wait_for_telemetry_idle() {
    UploadState& s = state();
    std::unique_lock lock(s.mutex);
    s.idle.wait(lock, [&] { return !s.running; });
}

}  // namespace corvanta
