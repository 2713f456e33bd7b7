/*
 * Tests the JSON layer over the service transport. parse_service_body turns any whole JSON
 * document into a value and anything else into an object holding the raw text under "error".
 * service_post sends a compact body with sorted keys, returns non-2xx answers as values, repairs
 * invalid UTF-8 and reads an oversized answer as an empty object.
 */
#include "telemetry/service.hpp"

#include "telemetry/fake_service.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

using testing::FakeService;

JsonValue error_object(std::string text) {
    JsonValue v = JsonValue::object();
    v.set("error", JsonValue(std::move(text)));
    return v;
}

TEST(ParseServiceBody, AnyJsonValueOrTheTextUnderError) {
    JsonValue obj = JsonValue::object();
    obj.set("ok", JsonValue(true));
    EXPECT_EQ(parse_service_body(" {\"ok\":true} \n"), obj);
    EXPECT_EQ(parse_service_body("42"), JsonValue(42));
    EXPECT_EQ(parse_service_body("\"hi\""), JsonValue("hi"));
    EXPECT_EQ(parse_service_body("null"), JsonValue(nullptr));
    EXPECT_EQ(parse_service_body(""), error_object(""));
    EXPECT_EQ(parse_service_body("<html>502</html>"), error_object("<html>502</html>"));
    // Text after a valid value makes the whole body unparsable, so it too is kept under error.
    EXPECT_EQ(parse_service_body("{} x"), error_object("{} x"));
}

TEST(ServicePostJson, SendsCompactSortedBodyAndParsesTheAnswer) {
    FakeService svc;
    svc.push({500, R"({"error":"boom","code":7})"});
    svc.push({200, ""});
    svc.push({200, "\"caf\xFF\""});
    ServiceSettings s;
    s.base_url = svc.base_url() + "/";
    JsonValue body = JsonValue::object();
    body.set("zeta", JsonValue(1));
    body.set("alpha", JsonValue("x y"));
    auto a = service_post(s, "/v1/crash", body);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 500);
    ASSERT_TRUE(a->body.is_object());
    EXPECT_EQ(a->body.find("error")->as_string(), "boom");
    // The body was built with zeta before alpha, yet it is sent with its keys sorted and no spaces
    // between tokens.
    EXPECT_EQ(svc.requests().at(0).body, R"({"alpha":"x y","zeta":1})");
    auto b = service_post(s, "/v1/crash", body);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->body, error_object(""));
    auto c = service_post(s, "/v1/crash", body);
    ASSERT_TRUE(c);
    // The invalid byte comes back as the UTF-8 encoding of U+FFFD.
    EXPECT_EQ(c->body, JsonValue("caf\xEF\xBF\xBD"));
}

TEST(ServicePostJson, TenMebibytesOfJsonParseOneByteMoreIsEmpty) {
    FakeService svc;
    // The two quotes plus kServiceBodyMax - 2 letters make a body of exactly kServiceBodyMax
    // bytes. One trailing space makes it one byte over, and that answer reads as an empty object,
    // not an error object.
    std::string exact = "\"" + std::string(kServiceBodyMax - 2, 'a') + "\"";
    svc.push({200, exact});
    svc.push({200, exact + " "});
    ServiceSettings s;
    s.base_url = svc.base_url();
    auto at_limit = service_post(s, "/x", JsonValue::object());
    auto over = service_post(s, "/x", JsonValue::object());
    ASSERT_TRUE(at_limit && over);
    ASSERT_TRUE(at_limit->body.is_string());
    EXPECT_EQ(at_limit->body.as_string().size(), kServiceBodyMax - 2);
    EXPECT_EQ(over->body, JsonValue::object());
}

TEST(ServicePostJson, UsesTheEnvironmentAddress) {
    FakeService svc;
    ::setenv("CORVANTA_SERVICE_URL", svc.base_url().c_str(), 1);
    // unsetenv runs before the assertions, so a failed ASSERT cannot leave the address set for
    // later tests.
    auto r = service_post("/v1/telemetry", JsonValue::object());
    ::unsetenv("CORVANTA_SERVICE_URL");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(svc.requests().at(0).path, "/v1/telemetry");
}

}  // namespace
}  // namespace corvanta
