/*
 * Tests the byte-level service transport. The base address must be https, or plain http only to a
 * loopback host, with no user part, and trailing slashes are trimmed before the path is added. Any
 * status comes back with its raw body. Transport failures give an error containing "Could not
 * reach". Redirects are not followed, a stalled or oversized body reads as {}, and a self-signed
 * server is accepted only through the CA-file setting.
 */
#include "telemetry/service_transport.hpp"

#include "telemetry/fake_service.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace corvanta {
namespace {

using testing::FakeAnswer;
using testing::FakeService;

// The timeout defaults to 5 seconds; the stall tests pass 300 ms.
ServiceSettings settings_for(const std::string& base, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    ServiceSettings s;
    s.base_url = base;
    s.timeout = timeout;
    return s;
}

TEST(ServiceUrl, TrailingSlashesGoAndThePathIsAppended) {
    for (const char* base : {"https://svc.example.com", "https://svc.example.com/", "https://svc.example.com//"}) {
        auto url = service_url(base, "/v1/crash");
        ASSERT_TRUE(url) << base;
        EXPECT_EQ(*url, "https://svc.example.com/v1/crash");
    }
}

TEST(ServiceUrl, OnlyHttpsOrLoopbackHttp) {
    struct Case {
        const char* base;
        bool ok;
    } cases[] = {
        {"https://svc.example.com:8443", true},
        {"HTTPS://svc.example.com", true},
        {"http://127.0.0.1:9000", true},
        {"http://localhost:9000", true},
        {"http://[::1]:9000", true},
        {"http://svc.example.com", false},
        {"http://127.0.0.1.example.com", false},
        {"http://127.0.0.1@evil.example.com", false},
        {"https://user@svc.example.com", false},
        {"ftp://svc.example.com", false},
        {"svc.example.com", false},
        {"", false},
        {"///", false},
    };
    // Every rejected base gives the same kind of error text, whether the scheme, the host or a
    // user part is at fault.
    for (const auto& c : cases) {
        auto url = service_url(c.base, "/v1/telemetry");
        EXPECT_EQ(url.has_value(), c.ok) << c.base;
        if (!url) {
            EXPECT_NE(url.error().find("Could not reach"), std::string::npos);
        }
    }
}

TEST(ServicePost, EmptyBaseSendsNothingAndFails) {
    auto r = service_post_bytes(settings_for(""), "/v1/crash", "{}");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("Could not reach the Corvanta service"), std::string::npos);
}

TEST(ServicePost, SendsJsonAndReturnsAnyStatusWithItsBody) {
    FakeService svc;
    svc.push({200, R"({"ok":true})"});
    svc.push({500, R"({"error":"boom"})"});
    svc.push({200, ""});
    svc.push({404, "not json at all"});
    // The two trailing slashes are trimmed, so the requests still arrive at /v1/crash.
    auto s = settings_for(svc.base_url() + "//");
    auto a = service_post_bytes(s, "/v1/crash", R"({"a":1})");
    auto b = service_post_bytes(s, "/v1/crash", "{}");
    auto c = service_post_bytes(s, "/v1/crash", "{}");
    auto d = service_post_bytes(s, "/v1/crash", "{}");
    ASSERT_TRUE(a && b && c && d);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->body, R"({"ok":true})");
    EXPECT_EQ(b->status, 500);
    EXPECT_EQ(b->body, R"({"error":"boom"})");
    EXPECT_EQ(c->status, 200);
    EXPECT_EQ(c->body, "");
    EXPECT_EQ(d->status, 404);
    EXPECT_EQ(d->body, "not json at all");
    auto requests = svc.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].path, "/v1/crash");
    EXPECT_EQ(requests[0].content_type, "application/json");
    EXPECT_EQ(requests[0].body, R"({"a":1})");
}

TEST(ServicePost, InvalidUtf8InTheBodyIsRepaired) {
    FakeService svc;
    svc.push({200, "\"a\xFF" "b\""});
    auto r = service_post_bytes(settings_for(svc.base_url()), "/x", "{}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "\"a\xEF\xBF\xBD" "b\"");
}

TEST(ServicePost, BodyOverTenMebibytesReadsAsEmptyObject) {
    FakeService svc;
    std::string exact = "\"" + std::string(kServiceBodyMax - 2, 'a') + "\"";
    svc.push({200, exact});
    svc.push({200, exact + " "});
    auto s = settings_for(svc.base_url());
    auto at_limit = service_post_bytes(s, "/x", "{}");
    auto over = service_post_bytes(s, "/x", "{}");
    ASSERT_TRUE(at_limit && over);
    // The at-limit body arrives whole, quotes included, as kServiceBodyMax bytes.
    EXPECT_EQ(at_limit->body.size(), kServiceBodyMax);
    EXPECT_EQ(over->status, 200);
    EXPECT_EQ(over->body, "{}");
}

TEST(ServicePost, RedirectsAreNotFollowed) {
    FakeService svc;
    FakeAnswer redirect{302, "{}", FakeAnswer::Kind::redirect};
    redirect.location = svc.base_url() + "/elsewhere";
    svc.push(redirect);
    auto r = service_post_bytes(settings_for(svc.base_url()), "/v1/crash", "{}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(svc.requests().size(), 1u);
}

TEST(ServicePost, SilentServerFailsAfterTheTimeout) {
    FakeService svc;
    svc.push({200, "{}", FakeAnswer::Kind::stall_before_answer});
    auto start = std::chrono::steady_clock::now();
    auto r = service_post_bytes(settings_for(svc.base_url(), std::chrono::milliseconds(300)), "/x", "{}");
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("Could not reach"), std::string::npos);
    // The lower bound allows for timer granularity below the 300 ms timeout.
    EXPECT_GE(took, std::chrono::milliseconds(250));
    // Below the server's 20 s stall, loose enough for a loaded machine.
    EXPECT_LT(took, std::chrono::seconds(15));
}

TEST(ServicePost, StalledBodyKeepsTheStatusAndReadsAsEmptyObject) {
    FakeService svc;
    // The server declares 100 more bytes than it sends and then stalls. The client keeps the 200
    // status and reads the body as {}.
    svc.push({200, "{\"partial\":", FakeAnswer::Kind::stall_in_body});
    auto r = service_post_bytes(settings_for(svc.base_url(), std::chrono::milliseconds(300)), "/x", "{}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "{}");
}

TEST(ServicePost, RefusedPortIsATransportFailure) {
    auto r = service_post_bytes(settings_for("http://127.0.0.1:" + std::to_string(FakeService::refused_port())),
                                "/x", "{}");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("Could not reach"), std::string::npos);
}

TEST(ServicePost, SelfSignedCertificateOnlyWithTheCaFileSetting) {
    testing::TempFolder dir;
    testing::SelfSignedCertificate cert(dir.path);
    FakeService svc(cert);
    // A fallback rather than a push, so the refused attempt and the accepted one both find an
    // answer.
    svc.set_fallback({200, R"({"ok":1})"});
    auto s = settings_for(svc.base_url());
    auto refused = service_post_bytes(s, "/v1/crash", "{}");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("Could not reach"), std::string::npos);
    s.ca_file = cert.cert_file.string();
    auto accepted = service_post_bytes(s, "/v1/crash", "{}");
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(accepted->status, 200);
    EXPECT_EQ(accepted->body, R"({"ok":1})");
}

TEST(ServiceSettings, EnvironmentOverridesTheCompiledValues) {
    ::setenv("CORVANTA_SERVICE_URL", "https://env.example.com", 1);
    ::setenv("CORVANTA_SERVICE_CA_FILE", "/tmp/ca.pem", 1);
    auto s = service_settings();
    EXPECT_EQ(s.base_url, "https://env.example.com");
    EXPECT_EQ(s.ca_file, "/tmp/ca.pem");
    // The timeout is not set in the environment, so it keeps its 8000 ms value.
    EXPECT_EQ(s.timeout, std::chrono::milliseconds(8000));
    ::unsetenv("CORVANTA_SERVICE_URL");
    ::unsetenv("CORVANTA_SERVICE_CA_FILE");
}

}  // namespace
}  // namespace corvanta
