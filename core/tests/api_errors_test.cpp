// How answers of the server become values or errors: status mapping, Retry-After, strict decoding, and the
// time limits of each phase of an exchange.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "api/api_client.hpp"
#include "api/api_errors.hpp"
#include "testsupport/http_server.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using recorder_core::ApiError;
using recorder_core::api::ApiClient;
using recorder_core::api::ApiClientOptions;
using recorder_core::api::parse_retry_after;
using testsupport::HttpServer;
using testsupport::Reply;

struct ErrorCase {
    const char* name;
    Reply reply;
    // Expected debug form of the error.
    const char* expected;
    friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

class ErrorMapping : public testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorMapping, AnswerBecomesError) {
    HttpServer server;
    server.script("GET", "/api/me", {GetParam().reply});
    auto client = ApiClient::create(server.base_url()).value();
    client->target()->set_token("t");

    auto me = client->me();

    ASSERT_FALSE(me.has_value());
    EXPECT_EQ(me.error().debug(), GetParam().expected);
}

Reply with_retry(int status, std::string body, std::string retry_after) {
    return Reply::json(status, std::move(body)).with_header("Retry-After", std::move(retry_after));
}

Reply html(int status) {
    Reply r = Reply::json(status, "<html>oops</html>");
    r.content_type = "text/html";
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorMapping,
    testing::Values(
        ErrorCase{"unauthorized_with_body", Reply::json(401, R"({"error":"bad"})"), "Unauthorized"},
        ErrorCase{"conflict_code", Reply::json(409, R"({"error":"client_id_conflict"})"),
                  R"(Server { status: 409, code: "client_id_conflict", permanent: true, retry_after_s: None })"},
        ErrorCase{"unavailable_retry_after", with_retry(503, "", "120"),
                  R"(Server { status: 503, code: "Service Unavailable", permanent: false, retry_after_s: Some(120) })"},
        ErrorCase{"retry_after_capped", with_retry(429, "", "99999"),
                  R"(Server { status: 429, code: "Too Many Requests", permanent: false, retry_after_s: Some(21600) })"},
        ErrorCase{"retry_after_spaces", with_retry(503, "", "  45 "),
                  R"(Server { status: 503, code: "Service Unavailable", permanent: false, retry_after_s: Some(45) })"},
        ErrorCase{"retry_after_date", with_retry(503, "", "Wed, 21 Oct 2015 07:28:00 GMT"),
                  R"(Server { status: 503, code: "Service Unavailable", permanent: false, retry_after_s: None })"},
        ErrorCase{"html_499", html(499), R"(Server { status: 499, code: "unknown", permanent: true, retry_after_s: None })"},
        ErrorCase{"null_error_member", Reply::json(500, R"({"error":null})"),
                  R"(Server { status: 500, code: "Internal Server Error", permanent: false, retry_after_s: None })"},
        ErrorCase{"error_not_a_string", Reply::json(400, R"({"error":5})"),
                  R"(Server { status: 400, code: "Bad Request", permanent: true, retry_after_s: None })"},
        ErrorCase{"invalid_utf8_replaced", Reply::json(422, "{\"error\":\"bad\xff\"}"),
                  "Server { status: 422, code: \"bad\xEF\xBF\xBD\", permanent: true, retry_after_s: None }"},
        ErrorCase{"missing_required_member", Reply::json(200, R"({"email":"e"})"),
                  R"(Decode("error decoding response body"))"},
        ErrorCase{"wrong_type", Reply::json(200, R"({"email":"e","device_name":7})"),
                  R"(Decode("error decoding response body"))"},
        ErrorCase{"duplicate_member", Reply::json(200, R"({"email":"e","device_name":"d","email":"f"})"),
                  R"(Decode("error decoding response body"))"},
        ErrorCase{"trailing_garbage", Reply::json(200, R"({"email":"e","device_name":"d"} x)"),
                  R"(Decode("error decoding response body"))"},
        ErrorCase{"null_required", Reply::json(200, R"({"email":null,"device_name":"d"})"),
                  R"(Decode("error decoding response body"))"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ErrorMapping, PermanentIsFourHundredsButRetryable) {
    for (int status : {400, 403, 404, 409, 410, 413, 422, 499}) EXPECT_TRUE(recorder_core::api::is_permanent(status));
    for (int status : {301, 408, 425, 429, 500, 502, 503}) EXPECT_FALSE(recorder_core::api::is_permanent(status));
}

TEST(ErrorMapping, RetryAfterValues) {
    EXPECT_EQ(parse_retry_after("+30"), 30);
    EXPECT_EQ(parse_retry_after("\t7\t"), 7);
    EXPECT_EQ(parse_retry_after("0"), 0);
    EXPECT_EQ(parse_retry_after("-5"), std::nullopt);
    EXPECT_EQ(parse_retry_after("1.5"), std::nullopt);
    EXPECT_EQ(parse_retry_after("abc"), std::nullopt);
    EXPECT_EQ(parse_retry_after("+"), std::nullopt);
    EXPECT_EQ(parse_retry_after("99999999999999999999"), std::nullopt);
    EXPECT_EQ(parse_retry_after("3\x80"), std::nullopt);
}

TEST(ErrorMapping, SuccessBodyVariants) {
    HttpServer server;
    server.script("POST", "/api/recordings",
                  {Reply::json(201, R"({"id":"s","status":"q","extra":[1]})"), Reply::json(200, R"({"id":"s"})")});
    server.script("GET", "/api/me", {Reply::json(200, R"({"email":"e","device_name":"d","name":"Jana"})")});
    testsupport::TempDir dir;
    std::ofstream(dir / "r.ogg") << "x";
    auto client = ApiClient::create(server.base_url()).value();
    client->target()->set_token("t");
    recorder_core::api::UploadMeta meta{"id", 1, 2, std::nullopt, "linux", "0.1.5"};

    EXPECT_EQ(client->upload_recording(meta, dir / "r.ogg")->id, "s");
    EXPECT_EQ(client->upload_recording(meta, dir / "r.ogg").error().display(),
              "unexpected response: error decoding response body");
    EXPECT_EQ(client->me()->name, "Jana");
}

TEST(ExchangeFaults, UnreachableServerIsNetworkWithAddress) {
    int port = 0;
    { HttpServer gone; port = gone.port(); }
    auto client = ApiClient::create("http://127.0.0.1:" + std::to_string(port)).value();
    client->target()->set_token("t");

    auto me = client->me();

    ASSERT_FALSE(me.has_value());
    EXPECT_EQ(me.error().display(),
              "network: error sending request for url (http://127.0.0.1:" + std::to_string(port) + "/api/me)");
    // The cause is the library's own reason, so that a log can say the server refused the connection.
    ASSERT_TRUE(me.error().cause());
    EXPECT_NE(me.error().cause()->find("Couldn't connect to server"), std::string::npos) << *me.error().cause();
}

ApiClientOptions short_limits() {
    ApiClientOptions o;
    o.requests.head = 1500ms;
    o.requests.body = 1500ms;
    o.upload.no_progress = 1500ms;
    o.upload.body = 1500ms;
    return o;
}

TEST(ExchangeFaults, EachPhaseHasItsOwnLimit) {
    HttpServer server;
    Reply slow_head = Reply::json(200, R"({"email":"e","device_name":"d"})");
    slow_head.delay = 4s;
    Reply stalled_success = Reply::json(200, R"({"email":"e","device_name":"d"})");
    stalled_success.fault = Reply::Fault::StallMidBody;
    stalled_success.stall = 4s;
    Reply stalled_error = Reply::json(500, R"({"error":"boom"})");
    stalled_error.fault = Reply::Fault::StallMidBody;
    stalled_error.stall = 4s;
    Reply dropped;
    dropped.fault = Reply::Fault::DropBeforeHead;
    Reply cut = Reply::json(200, R"({"email":"e","device_name":"d"})");
    cut.fault = Reply::Fault::CutMidBody;
    server.script("GET", "/api/me", {slow_head, stalled_success, stalled_error, dropped, cut});
    auto client = ApiClient::create(server.base_url(), short_limits()).value();
    client->target()->set_token("t");

    EXPECT_TRUE(client->me().error().is<ApiError::Network>());
    EXPECT_EQ(client->me().error().debug(), R"(Decode("error decoding response body"))");
    EXPECT_EQ(client->me().error().debug(),
              R"(Server { status: 500, code: "Internal Server Error", permanent: false, retry_after_s: None })");
    EXPECT_TRUE(client->me().error().is<ApiError::Network>());
    EXPECT_EQ(client->me().error().debug(), R"(Decode("error decoding response body"))");
}

TEST(ExchangeFaults, SlowButSteadyUploadIsNotCutByTheHeadLimit) {
    // An upload is limited by the time without progress, not by one limit from its start: the answer
    // comes 1 s after the body, far beyond the 100 ms `head` limit.
    HttpServer server;
    Reply late = Reply::json(201, R"({"id":"s","status":"q"})");
    late.delay = 1s;
    server.script("POST", "/api/recordings", {late});
    testsupport::TempDir dir;
    std::ofstream(dir / "r.ogg") << std::string(1 << 20, 'z');
    auto options = short_limits();
    options.upload.head = 100ms;  // would abort at once if counted from the start
    options.upload.no_progress = 5s;  // far above the answer's delay, however slowly the server reads the body
    auto client = ApiClient::create(server.base_url(), options).value();
    client->target()->set_token("t");

    auto body = client->upload_recording({"id", 1, 2, std::nullopt, "linux", "0.1.5"}, dir / "r.ogg");

    ASSERT_TRUE(body.has_value()) << body.error().display();
}

}  // namespace

namespace {

TEST(ExchangeFaults, UntrustedCertificateIsRefusedBeforeAnythingIsSent) {
    testsupport::TempDir dir;
    const std::string cert = (dir / "cert.pem").string();
    const std::string key = (dir / "key.pem").string();
    const std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                  "-addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert +
                                  " >/dev/null 2>&1";
    ASSERT_EQ(std::system(make_cert.c_str()), 0);
    HttpServer server(1 << 20, HttpServer::TlsFiles{cert, key});
    server.script("GET", "/api/me", {Reply::json(200, R"({"email":"e","device_name":"d"})")});
    auto client = ApiClient::create(server.base_url()).value();
    client->target()->set_token("secret-token");

    auto me = client->me();

    ASSERT_FALSE(me.has_value());
    EXPECT_EQ(me.error().display(), "network: error sending request for url (" + server.base_url() + "/api/me)");
    ASSERT_TRUE(me.error().cause());
    EXPECT_NE(me.error().cause()->find("certificate"), std::string::npos) << *me.error().cause();
    EXPECT_TRUE(server.requests().empty());
    // It is the certificate check that refuses, not some other failure of the handshake.
    recorder_core::api::HttpRequest request;
    request.method = "GET";
    request.url = server.base_url() + "/api/me";
    auto raw = recorder_core::api::http_exchange(request, {});
    ASSERT_FALSE(raw.has_value());
    EXPECT_NE(raw.error().detail.find("certificate"), std::string::npos) << raw.error().detail;
}

}  // namespace


namespace {

// A listening socket that never reads: the upload fills the socket buffers and then stops moving.
struct SilentListener {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    SilentListener() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 4) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            port = ntohs(addr.sin_port);
        }
    }
    ~SilentListener() { ::close(fd); }
};

TEST(ExchangeFaults, UploadThatStopsMovingIsAborted) {
    SilentListener listener;
    ASSERT_NE(listener.port, 0);
    testsupport::TempDir dir;
    std::ofstream(dir / "big.ogg", std::ios::binary) << std::string(64 << 20, 'q');
    ApiClientOptions options;
    options.upload.no_progress = 1500ms;
    auto client = ApiClient::create("http://127.0.0.1:" + std::to_string(listener.port), options).value();
    client->target()->set_token("t");
    const auto start = std::chrono::steady_clock::now();

    auto body = client->upload_recording({"id", 1, 2, std::nullopt, "linux", "0.1.5"}, dir / "big.ogg");

    ASSERT_FALSE(body.has_value());
    EXPECT_TRUE(body.error().is<ApiError::Network>()) << body.error().display();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
