/*
 * Tests the telemetry sharing switch and upload against a fake service. set_sharing stores the
 * choice in recognition.json under the data root, and switching off deletes the queue file.
 * upload_telemetry sends queued records in batches of 100 to /v1/telemetry, removes what was
 * delivered and deletes an emptied queue, while flush_telemetry starts that upload in the
 * background and wait_for_telemetry_idle waits for it. Queue reads and writes hold the
 * lock_library guard, and several tests file records or switch off while a batch is held in
 * flight.
 */
#include "telemetry/sharing.hpp"

#include "corvanta_version.hpp"
#include "library/sharing_queue.hpp"
#include "library/store.hpp"
#include "platform/machine_id.hpp"
#include "records/json.hpp"
#include "telemetry/fake_service.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace corvanta {
namespace {

using testing::FakeAnswer;
using testing::FakeService;
using testing::TempFolder;

// Builds a record whose only varying field is suggestion_count, so sent_ids can read back which
// records a request carried.
RecognitionEvent record(std::uint32_t n) {
    RecognitionEvent e;
    e.app_version = kAppVersion;
    e.occurred_at = "2026-12-14T09:00:00+00:00";
    e.suggestion_count = n;  // tells the records apart
    e.read_category = "filed";
    e.outcome = "filed_other";
    return e;
}

class SharingUpload : public ::testing::Test {
 protected:
    TempFolder dir;
    FakeService svc;
    ServiceSettings settings;

    void SetUp() override {
        settings.base_url = svc.base_url();
        settings.timeout = std::chrono::seconds(5);
    }
    // Waits for any background upload started by flush_telemetry before the temp folder and fake
    // service members are destroyed.
    void TearDown() override { wait_for_telemetry_idle(); }

    const std::filesystem::path& root() const { return dir.path; }
    std::filesystem::path queue_file() const { return root() / "telemetry-queue.json"; }

    // Writes records numbered 0 to count-1 under the library lock. A failed ASSERT here leaves
    // only this helper, not the calling test.
    void fill_queue(std::uint32_t count) {
        std::vector<RecognitionEvent> records;
        for (std::uint32_t i = 0; i < count; ++i) records.push_back(record(i));
        auto guard = lock_library(root());
        ASSERT_TRUE(write_telemetry_queue(guard, root(), records));
    }
    std::vector<RecognitionEvent> queue() {
        auto guard = lock_library(root());
        return read_telemetry_queue(guard, root());
    }
    // The suggestionCount of every record of a request, in order.
    static std::vector<std::uint32_t> sent_ids(const std::string& body) {
        // An unparseable body gives an empty list, so comparisons fail instead of dereferencing.
        // Counts are read as doubles and cast back, which is exact for these small values.
        auto value = parse_json_value(body);
        std::vector<std::uint32_t> ids;
        if (!value) return ids;
        for (const auto& e : value->find("events")->as_array())
            ids.push_back(static_cast<std::uint32_t>(e.find("suggestionCount")->as_f64()));
        return ids;
    }
    // Half-open, so range(100, 200) yields 100 through 199.
    static std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t to) {
        std::vector<std::uint32_t> v;
        for (auto i = from; i < to; ++i) v.push_back(i);
        return v;
    }
    std::string file_text(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

// With no stored switch, sharing reads as off. The file text is compared byte for byte: two-space
// indent and no trailing newline.
TEST_F(SharingUpload, SwitchIsStoredAndOffDeletesTheQueue) {
    EXPECT_FALSE(sharing_enabled(root()));
    ASSERT_TRUE(set_sharing(root(), true));
    EXPECT_TRUE(sharing_enabled(root()));
    EXPECT_EQ(file_text(root() / "recognition.json"), "{\n  \"share\": true\n}");
    fill_queue(3);
    ASSERT_TRUE(set_sharing(root(), false));
    EXPECT_FALSE(sharing_enabled(root()));
    EXPECT_EQ(file_text(root() / "recognition.json"), "{\n  \"share\": false\n}");
    EXPECT_FALSE(std::filesystem::exists(queue_file()));
}

// A folder in place of the switch file makes the write fail. set_sharing reports the error, yet
// the queue is still deleted.
TEST_F(SharingUpload, OffThatCannotBeStoredIsAnErrorButTheQueueStillGoes) {
    ASSERT_TRUE(set_sharing(root(), true));
    fill_queue(2);
    std::filesystem::remove(root() / "recognition.json");
    std::filesystem::create_directory(root() / "recognition.json");  // a folder where the file belongs
    auto r = set_sharing(root(), false);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("could not be switched off"), std::string::npos) << r.error();
    EXPECT_FALSE(std::filesystem::exists(queue_file()));
}

// 250 records split as 100, 100 and 50, so exactly three requests.
TEST_F(SharingUpload, UploadsInBatchesOfAHundredAndDeletesTheEmptiedQueue) {
    ASSERT_TRUE(set_sharing(root(), true));
    fill_queue(250);
    ASSERT_TRUE(upload_telemetry(root(), settings));
    auto requests = svc.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/v1/telemetry");
    EXPECT_EQ(sent_ids(requests[0].body), range(0, 100));
    EXPECT_EQ(sent_ids(requests[1].body), range(100, 200));
    EXPECT_EQ(sent_ids(requests[2].body), range(200, 250));
    EXPECT_FALSE(std::filesystem::exists(queue_file()));
    // The body: compact, keys in byte order, the machine identity.
    const std::string& body = requests[2].body;
    // Keys appVersion, events and machineId appear in byte order in the compact body.
    EXPECT_TRUE(body.starts_with("{\"appVersion\":\"" + std::string(kAppVersion) + "\",\"events\":[{")) << body;
    EXPECT_TRUE(body.ends_with("}],\"machineId\":\"" + machine_id() + "\"}")) << body.substr(body.size() - 100);
    // Record 249 must appear verbatim as its own compact JSON inside the last batch.
    EXPECT_NE(body.find(to_compact_json(recognition_event_to_value(record(249)))), std::string::npos);
}

TEST_F(SharingUpload, AFailedBatchEndsTheUploadAndKeepsTheRest) {
    ASSERT_TRUE(set_sharing(root(), true));
    fill_queue(250);
    // The first batch is accepted and the second refused. Records 0 to 99 go, 100 to 249 stay, and
    // no third request is made.
    svc.push({200});
    svc.push({500, R"({"error":"busy"})"});
    auto r = upload_telemetry(root(), settings);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kTelemetryNotSent);
    EXPECT_EQ(svc.requests().size(), 2u);
    auto left = queue();
    ASSERT_EQ(left.size(), 150u);
    EXPECT_EQ(left.front().suggestion_count, 100u);
    // A transport failure keeps everything too.
    ServiceSettings refused = settings;
    // Nothing listens on this port, so the upload fails before any answer and the 150 records stay
    // queued.
    refused.base_url = "http://127.0.0.1:" + std::to_string(FakeService::refused_port());
    auto t = upload_telemetry(root(), refused);
    ASSERT_FALSE(t);
    EXPECT_NE(t.error().find("Could not reach"), std::string::npos);
    EXPECT_EQ(queue().size(), 150u);
}

TEST_F(SharingUpload, SwitchingOffBetweenBatchesSendsNothingMore) {
    ASSERT_TRUE(set_sharing(root(), true));
    fill_queue(250);
    std::thread switcher;
    // Runs for each incoming request. On the first, it starts the switch-off and blocks until
    // sharing reads off, so the reply to batch one arrives after the switch. Later calls return at
    // once because the thread already exists.
    svc.on_request([&](const testing::FakeRequest&) {
        if (switcher.joinable()) return;
        // The user switches off while the first batch is in flight: the
        // switch is written at once, the queue deletion waits for the batch.
        switcher = std::thread([&] { (void)set_sharing(root(), false); });
        while (sharing_enabled(root())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // Upload still reports success after stopping early, and the queue is deleted by the
    // switch-off once the batch ends.
    ASSERT_TRUE(upload_telemetry(root(), settings));
    switcher.join();
    EXPECT_EQ(svc.requests().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(queue_file()));
}

// Sharing is never switched on: neither flush nor upload sends anything, and the upload deletes
// the queue.
TEST_F(SharingUpload, WithSharingOffNothingIsSentAndTheQueueGoes) {
    fill_queue(5);
    flush_telemetry(root(), settings);
    wait_for_telemetry_idle();
    ASSERT_TRUE(upload_telemetry(root(), settings));
    EXPECT_TRUE(svc.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(queue_file()));
}

TEST_F(SharingUpload, FlushStartsOneUploadAndFoldsFurtherTriggers) {
    ASSERT_TRUE(set_sharing(root(), true));
    fill_queue(150);
    // The first answer is held until release, keeping the first batch in flight while more flushes
    // arrive.
    svc.push({200, "{}", FakeAnswer::Kind::wait_for_release});
    flush_telemetry(root(), settings);
    while (svc.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread more_records([&] {
        // A filing queues more records while the batch is in flight: it
        // waits for the library lock, so the batch's rewrite cannot lose them.
        auto guard = lock_library(root());
        auto q = read_telemetry_queue(guard, root());
        q.push_back(record(1000));
        (void)write_telemetry_queue(guard, root(), q);
    });
    // These triggers fold into the running upload instead of starting parallel ones. most_at_once
    // of 1 checks that no two requests overlapped.
    for (int i = 0; i < 5; ++i) flush_telemetry(root(), settings);
    svc.release();
    more_records.join();
    wait_for_telemetry_idle();
    // The late record went with the folded run, or waits for the next one.
    flush_telemetry(root(), settings);
    wait_for_telemetry_idle();
    EXPECT_EQ(svc.most_at_once(), 1);
    std::vector<std::uint32_t> all;
    for (const auto& r : svc.requests())
        for (auto id : sent_ids(r.body)) all.push_back(id);
    auto expected = range(0, 150);
    expected.push_back(1000);
    // Over all requests every record goes exactly once and in order: 0 to 149, then the late 1000.
    EXPECT_EQ(all, expected);
    EXPECT_FALSE(std::filesystem::exists(queue_file()));
}

// While a batch waits for the service, the library is free: a filing queues
// a record at once. A delivered batch then leaves exactly its own records;
// a refused one leaves everything.
TEST_F(SharingUpload, ABatchInFlightLeavesTheLibraryFreeAndTheNewRecordsQueued) {
    struct Case {
        int status;
        std::vector<std::uint32_t> left;  // the queue after the upload
    };
    std::vector<std::uint32_t> all_and_late = range(0, 150);
    all_and_late.push_back(1000);
    // With 200, the queue ends empty; with 500, all 150 plus the late record remain and only
    // records 0 to 99 were sent.
    for (const Case& c : {Case{200, {}}, Case{500, all_and_late}}) {
        SCOPED_TRACE(c.status);
        ASSERT_TRUE(set_sharing(root(), true));
        fill_queue(150);
        // A separate service per case with a 30 s timeout, so the held request outlasts the 10 s
        // wait below.
        FakeService service;
        service.push({c.status, "{}", FakeAnswer::Kind::wait_for_release});
        ServiceSettings slow = settings;
        slow.base_url = service.base_url();
        slow.timeout = std::chrono::seconds(30);
        flush_telemetry(root(), slow);
        while (service.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto filing = std::async(std::launch::async, [&] {
            auto guard = lock_library(root());
            auto q = read_telemetry_queue(guard, root());
            q.push_back(record(1000));
            (void)write_telemetry_queue(guard, root(), q);
        });
        // If the upload held the library lock during the request, the filing would block until
        // release and miss this 10 s bound.
        const bool in_time = filing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        // Released before any check, so a failing case still lets the upload finish.
        service.release();
        filing.wait();
        wait_for_telemetry_idle();
        EXPECT_TRUE(in_time) << "the library lock was held for the request";
        std::vector<std::uint32_t> sent;
        for (const auto& r : service.requests())
            for (auto id : sent_ids(r.body)) sent.push_back(id);
        std::vector<std::uint32_t> left;
        for (const auto& r : queue()) left.push_back(r.suggestion_count);
        EXPECT_EQ(left, c.left);
        if (c.status == 200) {
            EXPECT_EQ(sent, all_and_late);  // the rest went in the next batch
            EXPECT_FALSE(std::filesystem::exists(queue_file()));
        } else {
            EXPECT_EQ(sent, range(0, 100));
        }
        // Switching off deletes the queue, so the next case starts from 150 fresh records.
        ASSERT_TRUE(set_sharing(root(), false));
    }
}

TEST_F(SharingUpload, FlushWithAnEmptyQueueStartsNothing) {
    ASSERT_TRUE(set_sharing(root(), true));
    flush_telemetry(root(), settings);
    wait_for_telemetry_idle();
    // An empty queue starts no request at all.
    EXPECT_TRUE(svc.requests().empty());
}

}  // namespace
}  // namespace corvanta

namespace corvanta {
namespace {

TEST(SharingWithoutDataRoot, NothingIsWrittenOrSent) {
    // The working folder moves into an empty temp folder, so any write resolved against an empty
    // data root would show up there.
    auto cwd = std::filesystem::current_path();
    TempFolder dir;
    std::filesystem::current_path(dir.path);
    EXPECT_TRUE(set_sharing("", true));
    EXPECT_TRUE(set_sharing("", false));
    flush_telemetry("");
    wait_for_telemetry_idle();
    // With no data root, switching succeeds and writes nothing, but an upload reports failure. The
    // old working folder is restored afterwards.
    EXPECT_FALSE(upload_telemetry(""));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    std::filesystem::current_path(cwd);
}

}  // namespace
}  // namespace corvanta
