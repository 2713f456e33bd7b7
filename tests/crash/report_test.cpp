/*
 * Tests the crash-report cycle against a per-test data root. `write_crash_report` scrubs a message
 * and stack and stores them with breadcrumbs, version, platform, machine id and a UTC time as one
 * pretty JSON file. `read_pending_crash` and `discard_pending_crash` read and remove that file.
 * `send_pending_crash` posts the report with a scrubbed note to the address in
 * `CORVANTA_SERVICE_URL` and deletes the file only on status 200. Breadcrumbs and that environment
 * variable are process-wide, so the fixture resets both around every test.
 */
#include "crash/report.hpp"

#include "corvanta_version.hpp"
#include "crash/breadcrumbs.hpp"
#include "crash/crash_fixture.hpp"
#include "crash/scrub.hpp"
#include "platform/machine_id.hpp"
#include "records/json.hpp"
#include "telemetry/fake_service.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <set>
#include <thread>

namespace corvanta {
namespace {

using testing::CrashRoot;
using testing::FakeAnswer;
using testing::FakeService;

class CrashReportTest : public ::testing::Test {
 protected:
    // Breadcrumbs live in one shared ring, so they are cleared before each test as well as after.
    // Otherwise crumbs pushed by an earlier test would appear in this test's report.
    void SetUp() override { crash_detail::clear_breadcrumbs(); }
    // Several tests set `CORVANTA_SERVICE_URL`; unsetting it here keeps a fake service's address
    // from reaching later tests.
    void TearDown() override {
        crash_detail::clear_breadcrumbs();
        ::unsetenv("CORVANTA_SERVICE_URL");
    }
    // Each test gets its own data root. `pending_bytes` reads the stored report, and `other_files`
    // lists anything else left in the root, so an empty list means no stray files.
    CrashRoot dir;
};

TEST_F(CrashReportTest, WritesOneScrubbedReportInTheStoredForm) {
    push_breadcrumb("create_event");
    push_breadcrumb("file_photos");
    // The photo path and the email in the message are scrubbed, while the source reference in the
    // stack keeps only its file name and line.
    ASSERT_TRUE(write_crash_report(dir.root, "failed on /media/card/IMG_1.JPG for ann@example.com",
                                   "#0 main at src/app/main.cpp:12\n#1 start"));
    auto report = read_pending_crash(dir.root);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->app_version, kAppVersion);
    EXPECT_EQ(report->os, "linux");
#if defined(__x86_64__)
    EXPECT_EQ(report->arch, "x86_64");
#endif
    EXPECT_EQ(report->message, "failed on [path] for [email]");
    EXPECT_EQ(report->stack, "#0 main at main.cpp:12\n#1 start");
    EXPECT_EQ(report->breadcrumbs, (std::vector<std::string>{"create_event", "file_photos"}));
    EXPECT_EQ(report->machine_id, machine_id());
    EXPECT_EQ(report->note, "");
    // The time must be UTC with an explicit `+00:00` offset and either no fraction or 3, 6 or 9
    // fractional digits.
    EXPECT_TRUE(std::regex_match(report->occurred_at,
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << report->occurred_at;
    // Byte for byte the records' own pretty form.
    auto pretty = to_pretty_json(*report);
    ASSERT_TRUE(pretty);
    // Re-serialising the parsed report must give the stored bytes exactly, so the file holds
    // nothing the record type cannot express.
    EXPECT_EQ(dir.pending_bytes(), *pretty);
    EXPECT_TRUE(dir.other_files().empty());
}

TEST_F(CrashReportTest, EmptyBreadcrumbsAndLimitsInBytes) {
    // The message limit is 2000 bytes. With 1999 'a' the two-byte é would straddle that limit, so
    // the whole character is dropped and the message ends at 1999 bytes.
    std::string message = std::string(1999, 'a') + "\xC3\xA9" + "tail";
    // The stack limit is 8000 bytes; 9000 single-byte characters are cut to exactly that.
    std::string stack(9000, 's');
    ASSERT_TRUE(write_crash_report(dir.root, message, stack));
    auto report = read_pending_crash(dir.root);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->message, std::string(1999, 'a'));
    EXPECT_EQ(report->stack.size(), 8000u);
    EXPECT_TRUE(report->breadcrumbs.empty());
    // No breadcrumbs still writes the key, as an empty array.
    EXPECT_NE(dir.pending_bytes().find("\"breadcrumbs\": [],"), std::string::npos);
}

TEST_F(CrashReportTest, InvalidUtf8AndControlCharactersStillGiveAReadableReport) {
    // 0xFF and 0xFE each become U+FFFD, and so do both bytes of the invalid pair C0 AF. Control
    // bytes and quotes survive escaped in JSON. `back\slash` is a word holding a backslash, so it
    // becomes `[path]`.
    ASSERT_TRUE(write_crash_report(dir.root, "bad \xFF\xFE bytes \x01\x1b \"quoted\" back\\slash", "\xC0\xAF"));
    auto report = read_pending_crash(dir.root);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->message, "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes \x01\x1b \"quoted\" [path]");
    EXPECT_EQ(report->stack, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(CrashReportTest, ReportIsWrittenWithoutBreadcrumbsWhileTheRingIsBusy) {
    push_breadcrumb("file_photos");
    // Holding the ring's lock mimics a crash inside `push_breadcrumb`. The writer must not wait
    // for the lock; it stores the report with no breadcrumbs and leaves the ring untouched.
    crash_detail::lock_breadcrumbs_for_test();  // a panic that struck inside push_breadcrumb
    auto written = write_crash_report(dir.root, "m", "");
    crash_detail::unlock_breadcrumbs_for_test();
    ASSERT_TRUE(written);
    auto report = read_pending_crash(dir.root);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->breadcrumbs.empty());
    EXPECT_EQ(current_breadcrumbs(), std::vector<std::string>{"file_photos"});
}

// An empty root fails rather than writing `crash-pending.json` relative to the working directory.
TEST_F(CrashReportTest, AnEmptyDataRootWritesNothingAnywhere) {
    EXPECT_FALSE(write_crash_report("", "m", "s"));
    EXPECT_FALSE(read_pending_crash(""));
    EXPECT_FALSE(std::filesystem::exists("crash-pending.json"));
}

// A second write still reports success but leaves the first file byte for byte. A front-end crash
// then returns the report already stored, not a new one.
TEST_F(CrashReportTest, FirstReportWins) {
    ASSERT_TRUE(write_crash_report(dir.root, "first", ""));
    std::string before = dir.pending_bytes();
    ASSERT_TRUE(write_crash_report(dir.root, "second", ""));
    EXPECT_EQ(dir.pending_bytes(), before);
    auto report = record_frontend_crash_core(dir.root, "front end failed", "at x");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->message, "first");
}

TEST_F(CrashReportTest, ADamagedPendingFileIsReplaced) {
    // The cases are an empty file, a truncated object, text that is not JSON, and a `note` of the
    // wrong type. Each reads as no report, and the next write replaces it.
    for (std::string damaged : {"", "{\"appVersion\": \"0.2.3\"", "not json", "{\"note\": null}"}) {
        dir.write_pending(damaged);
        EXPECT_FALSE(read_pending_crash(dir.root));
        ASSERT_TRUE(write_crash_report(dir.root, "fresh", ""));
        auto report = read_pending_crash(dir.root);
        ASSERT_TRUE(report) << damaged;
        EXPECT_EQ(report->message, "fresh");
        discard_pending_crash(dir.root);
    }
}

// Eight writers racing in each of five rounds must leave one complete report from one of them and
// no leftover files.
TEST_F(CrashReportTest, ManyThreadsAtOnceLeaveOneWholeReport) {
    for (int round = 0; round < 5; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] { (void)write_crash_report(dir.root, "thread " + std::to_string(t), ""); });
        for (auto& th : threads) th.join();
        auto report = read_pending_crash(dir.root);
        ASSERT_TRUE(report);
        EXPECT_TRUE(report->message.starts_with("thread "));
        EXPECT_TRUE(dir.other_files().empty());
        discard_pending_crash(dir.root);
    }
}

// The root is a regular file, so creating a file under it fails with error 20 (ENOTDIR on Linux).
// That number must appear in the error text, and neither reading nor the front-end path may
// succeed.
TEST_F(CrashReportTest, FailedWriteGivesTheOsErrorAndLeavesNothing) {
    std::filesystem::path not_a_folder = dir.root / "file";
    { std::ofstream(not_a_folder) << "x"; }
    auto r = write_crash_report(not_a_folder, "m", "s");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("(os error 20)"), std::string::npos) << r.error();
    EXPECT_FALSE(read_pending_crash(not_a_folder));
    EXPECT_FALSE(record_frontend_crash_core(not_a_folder, "m", "s"));
}

// Discarding when no report exists does nothing and raises no error.
TEST_F(CrashReportTest, DiscardRemovesAndIgnoresAMissingFile) {
    discard_pending_crash(dir.root);
    ASSERT_TRUE(write_crash_report(dir.root, "m", ""));
    discard_pending_crash(dir.root);
    EXPECT_FALSE(std::filesystem::exists(dir.pending()));
    EXPECT_FALSE(read_pending_crash(dir.root));
}

// A missing file and an unparsable file both give `kNoCrashToSend`.
TEST_F(CrashReportTest, SendWithoutAReport) {
    auto r = send_pending_crash(dir.root, "note");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kNoCrashToSend);
    dir.write_pending("garbage");
    EXPECT_EQ(send_pending_crash(dir.root, "note").error(), kNoCrashToSend);
}

// The fake answers 201, 204, 500 and then 200 in that order. Only the fourth send succeeds; each
// failed one leaves the file byte for byte, and all four requests reach `/v1/crash`.
TEST_F(CrashReportTest, OnlyStatus200DeletesTheReport) {
    FakeService svc;
    svc.push({201});
    svc.push({204, ""});
    svc.push({500, R"({"error":"down"})"});
    svc.push({200});
    ::setenv("CORVANTA_SERVICE_URL", svc.base_url().c_str(), 1);
    ASSERT_TRUE(write_crash_report(dir.root, "m", "s"));
    std::string stored = dir.pending_bytes();
    for (int i = 0; i < 3; ++i) {
        auto r = send_pending_crash(dir.root, "note");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), kCrashNotSent);
        EXPECT_EQ(dir.pending_bytes(), stored);
    }
    EXPECT_TRUE(send_pending_crash(dir.root, "note"));
    EXPECT_FALSE(std::filesystem::exists(dir.pending()));
    EXPECT_FALSE(read_pending_crash(dir.root));
    auto requests = svc.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].path, "/v1/crash");
}

TEST_F(CrashReportTest, UnreachableServiceKeepsTheReport) {
    ::setenv("CORVANTA_SERVICE_URL", ("http://127.0.0.1:" + std::to_string(FakeService::refused_port())).c_str(), 1);
    ASSERT_TRUE(write_crash_report(dir.root, "m", "s"));
    EXPECT_EQ(send_pending_crash(dir.root, "").error(), kCrashNotSent);
    ::setenv("CORVANTA_SERVICE_URL", "", 1);
    EXPECT_EQ(send_pending_crash(dir.root, "").error(), kCrashNoService);
    EXPECT_TRUE(read_pending_crash(dir.root));
}

// A build made without a service address (or one whose address is only
// slashes) sends nothing, says so, and keeps the note typed with the report,
// in the report's stored form, each send the latest note; a report replaced
// meanwhile is left as it is.
TEST_F(CrashReportTest, ABuildWithoutAServiceAddressSaysSoAndKeepsTheNoteWithTheReport) {
    // [the note typed, the note kept]
    const std::pair<std::string, std::string> notes[] = {
        {"it froze after Enter; ann@example.com", "it froze after Enter; [email]"},
        {std::string(1200, 'n'), std::string(1000, 'n')},
        {"", ""},
    };
    // An empty address and addresses made only of slashes all count as no service.
    for (const char* base : {"", "/", "///"}) {
        SCOPED_TRACE(std::string("address \"") + base + "\"");
        ::setenv("CORVANTA_SERVICE_URL", base, 1);
        discard_pending_crash(dir.root);
        ASSERT_TRUE(write_crash_report(dir.root, "m", "s"));
        auto report = read_pending_crash(dir.root);
        ASSERT_TRUE(report);
        // Each failed send rewrites the file with the latest note, scrubbed and cut: 1200 'n'
        // become 1000, and an empty note empties the stored one.
        for (const auto& [typed, kept] : notes) {
            auto sent = send_pending_crash(dir.root, typed);
            ASSERT_FALSE(sent);
            EXPECT_EQ(sent.error(), kCrashNoService);
            report->note = kept;
            EXPECT_EQ(dir.pending_bytes(), to_pretty_json(*report).value()) << typed.substr(0, 40);
        }
        EXPECT_TRUE(dir.other_files().empty());
    }

    // Discarded, and a new report stored, while the note was on its way.
    discard_pending_crash(dir.root);
    ASSERT_TRUE(write_crash_report(dir.root, "first", "s"));
    // `prepare_crash_upload` captures the report and note. After the report is discarded and a new
    // one stored, `keep_unsendable_crash` still returns `kCrashNoService` but must not overwrite
    // the new report with the old one.
    auto upload = prepare_crash_upload(dir.root, "about the first");
    ASSERT_TRUE(upload);
    discard_pending_crash(dir.root);
    ASSERT_TRUE(write_crash_report(dir.root, "second", "s"));
    const std::string second = dir.pending_bytes();
    EXPECT_EQ(keep_unsendable_crash(dir.root, *upload), kCrashNoService);
    EXPECT_EQ(dir.pending_bytes(), second);
}

TEST_F(CrashReportTest, TheNoteIsScrubbedCutAndSentInSortedKeyOrder) {
    FakeService svc;
    ::setenv("CORVANTA_SERVICE_URL", svc.base_url().c_str(), 1);
    ASSERT_TRUE(write_crash_report(dir.root, "m", "s"));
    std::string stored = dir.pending_bytes();
    // The note holds an email plus 1200 'n'. It is scrubbed to `[email]` and then cut to 1000
    // bytes in the request, while the stored file stays as written.
    std::string note = "mail me at ann@example.com " + std::string(1200, 'n');
    svc.push({500});
    ASSERT_FALSE(send_pending_crash(dir.root, note));
    EXPECT_EQ(dir.pending_bytes(), stored);  // the note never goes into the file
    auto report = read_pending_crash(dir.root);
    ASSERT_TRUE(report);
    std::string body = svc.requests().at(0).body;
    auto sent = parse_json_value(body);
    ASSERT_TRUE(sent);
    std::string sent_note = sent->find("note")->as_string();
    EXPECT_EQ(sent_note.size(), 1000u);
    EXPECT_TRUE(sent_note.starts_with("mail me at [email] nnn"));
    std::vector<std::string> keys;
    for (const auto& [k, v] : sent->as_object()) keys.push_back(k);
    // The sent body has its keys in sorted order.
    EXPECT_EQ(keys, (std::vector<std::string>{"appVersion", "arch", "breadcrumbs", "machineId", "message", "note",
                                              "occurredAt", "os", "stack"}));
    EXPECT_TRUE(body.starts_with("{\"appVersion\":\"" + std::string(kAppVersion) + "\",\"arch\":"));
    // The sent body is compact JSON on one line, unlike the pretty stored form.
    EXPECT_EQ(body.find('\n'), std::string::npos);
}

// This computer's host name in capitals, joined to other text or in a
// percent-encoded path: hidden in a page error's report and in the note that
// is sent with it, as in any other letter case.
TEST_F(CrashReportTest, ThisComputersNameIsHiddenInAnyLetterCase) {
    const std::string host = process_scrub_secrets().host;
    // Very short host names and `localhost` are not hidden, so the test has nothing to check on
    // such machines and is skipped.
    if (host.size() < 2 || host == "localhost") GTEST_SKIP() << "this host's name is not one that is hidden";
    std::string upper = host;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The host in capitals, joined by "-", is still replaced in a front-end crash message.
    auto report = record_frontend_crash_core(dir.root, "Render failed on " + upper + "-2", "");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->message, "Render failed on [host]-2");
    FakeService svc;
    ::setenv("CORVANTA_SERVICE_URL", svc.base_url().c_str(), 1);
    svc.push({200});
    // Between percent escapes the uppercased host is hidden. Written after "x" it forms part of a
    // longer word and stays.
    ASSERT_TRUE(send_pending_crash(dir.root, "at %2F" + upper + "%2Fshots, x" + host));
    auto sent = parse_json_value(svc.requests().at(0).body);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->find("note")->as_string(), "at %2F[host]%2Fshots, x" + host);
}

}  // namespace
}  // namespace corvanta
