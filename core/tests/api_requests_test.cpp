// What each request of the API client puts on the wire, checked on a real loopback server.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "api/api_client.hpp"
#include "api/http_transport.hpp"
#include "testsupport/http_server.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

using recorder_core::ApiError;
using recorder_core::api::ApiClient;
using recorder_core::api::UploadMeta;
using testsupport::HttpServer;
using testsupport::Reply;

std::filesystem::path write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::shared_ptr<ApiClient> paired_client(const HttpServer& server, const std::string& token = "tok-123") {
    auto client = ApiClient::create(server.base_url()).value();
    client->target()->set_token(token);
    return client;
}

struct UploadCase {
    const char* name;
    UploadMeta meta;
    const char* file_name;
    const char* expected_meta;
    const char* expected_type;
    friend void PrintTo(const UploadCase& c, std::ostream* os) { *os << c.name; }
};

class UploadRequest : public testing::TestWithParam<UploadCase> {};

TEST_P(UploadRequest, SendsMetaAndAudioPartsWithBearerToken) {
    const auto& c = GetParam();
    HttpServer server;
    server.script("POST", "/api/recordings", {Reply::json(201, R"({"id":"srv-1","status":"queued"})")});
    testsupport::TempDir dir;
    const std::string audio = std::string("OggS\0\x01" "binary\xff", 12) + std::string(70'000, 'a');
    auto file = write_file(dir / c.file_name, audio);

    auto body = paired_client(server)->upload_recording(c.meta, file);

    ASSERT_TRUE(body.has_value()) << body.error().display();
    EXPECT_EQ(body->id, "srv-1");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/recordings");
    EXPECT_EQ(r.header("authorization"), "Bearer tok-123");
    EXPECT_TRUE(std::regex_match(r.header("content-type"), std::regex("multipart/form-data; boundary=\\S+")))
        << r.header("content-type");
    EXPECT_FALSE(r.has_header("user-agent"));
    EXPECT_FALSE(r.has_header("transfer-encoding"));
    ASSERT_EQ(r.parts.size(), 2u);
    EXPECT_EQ(r.parts[0].name, "meta");
    EXPECT_EQ(r.parts[0].content, c.expected_meta);
    EXPECT_EQ(r.parts[0].filename, "");
    EXPECT_EQ(r.parts[0].content_type, "");
    EXPECT_EQ(r.parts[1].name, "audio");
    EXPECT_EQ(r.parts[1].filename, c.file_name);
    EXPECT_EQ(r.parts[1].content_type, c.expected_type);
    EXPECT_EQ(r.parts[1].content, audio);
}

UploadMeta meta(std::optional<std::string> title, std::int64_t duration = 61'000) {
    return UploadMeta{"6f1c1d4e-2b1a-4a8e-9a53-0c3f8f0f0a11", 1'700'000'000'123, duration, std::move(title),
                      "linux", "0.1.5"};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UploadRequest,
    testing::Values(
        UploadCase{"with_title", meta("Porada týmu"), "6f1c.ogg",
                   R"({"client_id":"6f1c1d4e-2b1a-4a8e-9a53-0c3f8f0f0a11","started_at":1700000000123,)"
                   R"("duration_ms":61000,"title_hint":"Porada týmu","platform":"linux","app_version":"0.1.5"})",
                   "audio/ogg"},
        UploadCase{"without_title_and_duration", meta(std::nullopt, 0), "6f1c.WAV",
                   R"({"client_id":"6f1c1d4e-2b1a-4a8e-9a53-0c3f8f0f0a11","started_at":1700000000123,)"
                   R"("duration_ms":0,"platform":"linux","app_version":"0.1.5"})",
                   "audio/wav"},
        UploadCase{"escaped_title", meta("a\"b\\c\nd\x01"), "6f1c",
                   R"({"client_id":"6f1c1d4e-2b1a-4a8e-9a53-0c3f8f0f0a11","started_at":1700000000123,)"
                   R"("duration_ms":61000,"title_hint":"a\"b\\c\nd\u0001","platform":"linux","app_version":"0.1.5"})",
                   "application/octet-stream"},
        UploadCase{"opus_extension", meta(std::nullopt), "x.Opus",
                   R"({"client_id":"6f1c1d4e-2b1a-4a8e-9a53-0c3f8f0f0a11","started_at":1700000000123,)"
                   R"("duration_ms":61000,"platform":"linux","app_version":"0.1.5"})",
                   "audio/ogg"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApiRequests, StatusAndAccountAreAuthorizedGetsWithoutBody) {
    HttpServer server;
    server.script("GET", "/api/recordings/abc-1.2_3~",
                  {Reply::json(200, R"({"id":"abc","status":"done","title":"T","web_url":"https://w/1"})")});
    server.script("GET", "/api/recordings/a%2Fb%20c%C3%A9",
                  {Reply::json(200, R"({"id":"x","status":"processing","title":"T","web_url":"u","error":null})")});
    server.script("GET", "/api/me", {Reply::json(200, R"({"email":"a@b.cz","device_name":"pc","name":null})")});
    auto client = paired_client(server);

    auto done = client->recording_status("abc-1.2_3~");
    auto encoded = client->recording_status("a/b cé");
    auto me = client->me();

    ASSERT_TRUE(done && encoded && me);
    EXPECT_EQ(done->web_url, "https://w/1");
    EXPECT_EQ(encoded->error, std::nullopt);
    EXPECT_EQ(me->email, "a@b.cz");
    EXPECT_EQ(me->name, std::nullopt);
    for (const auto& r : server.requests()) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.header("authorization"), "Bearer tok-123");
        EXPECT_EQ(r.body, "");
        EXPECT_FALSE(r.has_header("content-length") && r.header("content-length") != "0");
    }
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(ApiRequests, PairingPostCarriesJsonAndNoToken) {
    HttpServer server;
    server.script("POST", "/api/pair/poll", {Reply::json(200, R"({"status":"pending"})")});
    auto client = paired_client(server);

    auto answer = client->post_json("/api/pair/poll", R"({"poll_secret":"s3"})");

    ASSERT_TRUE(answer.has_value());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].body, R"({"poll_secret":"s3"})");
    EXPECT_FALSE(requests[0].has_header("authorization"));
}

TEST(ApiRequests, BaseAddressIsTrimmedAndPathAppendedVerbatim) {
    EXPECT_EQ(ApiClient::create("  https://srv.example/notes//  \n").value()->url("/api/me"),
              "https://srv.example/notes/api/me");
    EXPECT_EQ(ApiClient::create("///").value()->url("/api/me"), "/api/me");
    EXPECT_EQ(ApiClient::create("\u00a0http://h\u3000").value()->target()->base_url(), "http://h");
}

TEST(ApiRequests, NoTokenMeansNothingIsSent) {
    HttpServer server;
    testsupport::TempDir dir;
    auto file = write_file(dir / "r.ogg", "abc");
    auto client = ApiClient::create(server.base_url()).value();

    auto upload = client->upload_recording(meta(std::nullopt), file);
    auto status = client->recording_status("x");
    auto me = client->me();

    EXPECT_TRUE(upload.error().is<ApiError::Unauthorized>());
    EXPECT_TRUE(status.error().is<ApiError::Unauthorized>());
    EXPECT_TRUE(me.error().is<ApiError::Unauthorized>());
    EXPECT_TRUE(server.requests().empty());
}

TEST(ApiRequests, MissingFileIsIoEvenWithoutToken) {
    HttpServer server;
    testsupport::TempDir dir;
    auto client = ApiClient::create(server.base_url()).value();

    auto upload = client->upload_recording(meta(std::nullopt), dir / "gone.ogg");

    ASSERT_FALSE(upload.has_value());
    ASSERT_TRUE(upload.error().is<recorder_core::IoError>());
    EXPECT_EQ(upload.error().display(), "io: No such file or directory");
    EXPECT_TRUE(server.requests().empty());
}

TEST(ApiRequests, UnusableAddressOrTokenIsBuilderErrorWithoutTraffic) {
    HttpServer server;
    auto empty = ApiClient::create("").value();
    empty->target()->set_token("t");
    EXPECT_EQ(empty->me().error().display(), "network: builder error");

    auto no_token = ApiClient::create("").value();
    EXPECT_TRUE(no_token->me().error().is<ApiError::Unauthorized>());

    auto bad_token = paired_client(server, "line\r\nX-Evil: 1");
    EXPECT_EQ(bad_token->me().error().display(), "network: builder error");
    auto del_token = paired_client(server, std::string("a\x7f"));
    EXPECT_EQ(del_token->me().error().display(), "network: builder error");
    auto tab_token = paired_client(server, "a\tb");
    server.script("GET", "/api/me", {Reply::json(200, R"({"email":"e","device_name":"d"})")});
    EXPECT_TRUE(tab_token->me().has_value());
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ApiRequests, RedirectIsNotFollowedSoTheTokenStaysWithTheServer) {
    HttpServer elsewhere;
    HttpServer server;
    server.script("GET", "/api/me",
                  {Reply::json(302, "").with_header("Location", elsewhere.base_url() + "/api/me")});

    auto me = paired_client(server)->me();

    ASSERT_FALSE(me.has_value());
    auto* s = me.error().get<ApiError::Server>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->status, 302);
    EXPECT_EQ(s->code, "Found");
    EXPECT_TRUE(elsewhere.requests().empty());
}

// Every exchange leaves one debug record under "http_client" with the method, the path, the status or the
// reason of the failure, and the time; never the token, a header or a body.
TEST(HttpTransport, EachExchangeIsLoggedWithoutTokenOrBodies) {
    HttpServer server;
    server.script("GET", "/api/me", {Reply::json(200, R"({"email":"secret-mail@x.cz","device_name":"pc"})")});
    server.script("POST", "/api/pair/start", {Reply::json(503, R"({"error":"busy-body"})")});
    int closed_port = 0;
    { HttpServer gone; closed_port = gone.port(); }
    testsupport::LogCapture logs;

    ASSERT_TRUE(paired_client(server, "tok-secret")->me().has_value());
    (void)paired_client(server, "tok-secret")->post_json("/api/pair/start", R"({"device_name":"pc-body"})");
    (void)ApiClient::create("http://127.0.0.1:" + std::to_string(closed_port)).value()->post_json("/api/x?q=1", "{}");
    (void)paired_client(server, "bad\ntoken")->me();

    const auto records = logs.messages("http_client", spdlog::level::debug);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_TRUE(std::regex_match(records[0], std::regex(R"(GET /api/me → 200 za \d+ ms)"))) << records[0];
    EXPECT_TRUE(std::regex_match(records[1], std::regex(R"(POST /api/pair/start → 503 za \d+ ms)"))) << records[1];
    EXPECT_TRUE(std::regex_match(records[2], std::regex(R"(POST /api/x selhal za \d+ ms: Couldn't connect to server.*)")))
        << records[2];
    EXPECT_EQ(records[3], "GET požadavek nelze sestavit: unusable header value");
    for (const char* secret : {"tok-secret", "secret-mail", "busy-body", "pc-body", "Bearer", "q=1"}) {
        EXPECT_FALSE(logs.contains(secret)) << secret;
    }
}

TEST(HttpTransport, RedirectTargets) {
    using recorder_core::api::redirect_target;
    const struct {
        const char* from;
        const char* location;
        const char* target;  // null when refused
    } cases[] = {
        {"http://a.test/api/app-version", "/v2/app-version", "http://a.test/v2/app-version"},
        {"https://a.test/api/app-version", "app-version2", "https://a.test/api/app-version2"},
        {"https://a.test/x", "//b.test/y", "https://b.test/y"},
        {"http://a.test/x", "https://b.test/y", "https://b.test/y"},
        {"https://a.test/x", "https://b.test:8443/y?z=1", "https://b.test:8443/y?z=1"},
        {"https://a.test/x", "http://a.test/x", nullptr},
        {"https://a.test/x", "HTTP://b.test/x", nullptr},
        {"http://a.test/x", "ftp://b.test/x", nullptr},
        {"http://a.test/x", "file:///etc/passwd", nullptr},
        {"http://a.test/x", "javascript:alert(1)", nullptr},
    };
    for (const auto& c : cases) {
        auto target = redirect_target(c.from, c.location);
        if (c.target) {
            ASSERT_TRUE(target.has_value()) << c.location << ": " << target.error();
            EXPECT_EQ(*target, c.target);
        } else {
            EXPECT_FALSE(target.has_value()) << c.location << " -> " << *target;
        }
    }
}

// A proxy from the environment is used, except for the hosts the user listed in no_proxy and for this
// computer itself. 127.0.0.2 is this computer too but on no built-in list, and nothing listens there.
TEST(HttpTransport, ProxyFromTheEnvironmentRespectsTheUsersExceptions) {
    HttpServer proxy;
    HttpServer server;
    ::setenv("http_proxy", proxy.base_url().c_str(), 1);
    ::unsetenv("NO_PROXY");
    const struct {
        const char* no_proxy;
        std::string url;
        bool through_proxy;
    } cases[] = {
        {"", "http://127.0.0.2:9/api/me", true},
        {"127.0.0.2", "http://127.0.0.2:9/api/me", false},
        {"example.org,127.0.0.2", "http://127.0.0.2:9/api/me", false},
        {"", server.base_url() + "/api/me", false},
        {"example.org", server.base_url() + "/api/me", false},
    };
    for (const auto& c : cases) {
        ::setenv("no_proxy", c.no_proxy, 1);
        proxy.clear_requests();
        recorder_core::api::HttpRequest request;
        request.method = "GET";
        request.url = c.url;
        recorder_core::api::HttpTimeouts limits;
        limits.connect = std::chrono::seconds(5);
        (void)recorder_core::api::http_exchange(request, limits);
        EXPECT_EQ(proxy.requests().size(), c.through_proxy ? 1u : 0u) << c.no_proxy << " " << c.url;
    }
    ::unsetenv("http_proxy");
    ::unsetenv("no_proxy");
}

}  // namespace
