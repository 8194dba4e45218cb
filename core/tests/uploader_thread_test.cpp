// The uploader thread: its loop, and the bounded wait when its handle goes away.
#include <gtest/gtest.h>

#include <thread>

#include "testsupport/log_capture.hpp"
#include "uploader/uploader_handle.hpp"
#include "uploader_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::Reply;
using uploader_test::EventLog;
using uploader_test::NewRecording;
using uploader_test::UploaderFixture;
using Steady = std::chrono::steady_clock;

const char* const detach_line = "uploader ještě pracuje, odpojuji ho a nečekám";

template <typename Pred> bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
    const auto end = Steady::now() + limit;
    while (Steady::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

recorder_core::uploader::UploaderHandle start(UploaderFixture& f, std::shared_ptr<EventLog> events) {
    return recorder_core::uploader::start_uploader({}, f.db, f.api, events->listener(),
                                                   recorder_core::system_clock())
        .value();
}

TEST(UploaderThread, FirstPassRunsBothJobsThenStopWhileIdleJoinsQuickly) {
    UploaderFixture f;
    f.server.handle("GET", "/api/recordings/", [](const auto&) {
        return Reply::json(200, R"({"id":"x","status":"processing","title":"t","web_url":"u"})");
    });
    const auto real_now = recorder_core::unix_s(std::chrono::system_clock::now());
    NewRecording polled;
    polled.state = "uploaded";
    polled.server_id = "s1";
    polled.uploaded_at = real_now - 10;
    f.add(polled);
    NewRecording old = polled;
    old.server_id = "s2";
    old.uploaded_at = real_now - 700'000;
    const auto old_id = f.add(old);
    auto events = std::make_shared<EventLog>();
    testsupport::LogCapture logs;

    std::optional<recorder_core::uploader::UploaderHandle> handle(start(f, events));
    ASSERT_TRUE(eventually([&] { return !f.row(old_id).file_path.has_value(); }));
    EXPECT_EQ(f.server.count("GET", "/api/recordings/s1"), 1u);
    std::this_thread::sleep_for(200ms);
    const auto done = handle->done_flag();
    const auto before = Steady::now();
    handle.reset();

    // Well below the 2 s a busy uploader is given.
    EXPECT_LT(Steady::now() - before, 1500ms);
    EXPECT_TRUE(done->load());
    EXPECT_FALSE(logs.contains(detach_line));
}

TEST(UploaderThread, StopSetBeforeTheFirstPassTouchesNothing) {
    UploaderFixture f;
    const auto id = f.add();
    f.stop->raise();

    f.uploader->run();

    EXPECT_EQ(f.row(id).state, "queued");
    EXPECT_TRUE(f.server.requests().empty());
}

TEST(UploaderThread, BusyUploadIsLeftRunningAfterTwoSecondsAndFinishesAlone) {
    UploaderFixture f;
    Reply slow = Reply::json(201, R"({"id":"srv","status":"q"})");
    slow.delay = 8s;
    f.server.script("POST", "/api/recordings", {slow});
    const auto id = f.add();
    auto events = std::make_shared<EventLog>();
    testsupport::LogCapture logs;

    std::optional<recorder_core::uploader::UploaderHandle> handle(start(f, events));
    ASSERT_TRUE(f.server.wait_for_requests(1, 5s));
    const auto done = handle->done_flag();
    const auto before = Steady::now();
    handle.reset();
    const auto waited = Steady::now() - before;

    // The 2 s wait, and not the upload's 8 s.
    EXPECT_GE(waited, 2s);
    EXPECT_LT(waited, 6s);
    EXPECT_TRUE(logs.contains(detach_line));
    EXPECT_EQ(logs.messages("recorder_core::uploader", spdlog::level::info), std::vector<std::string>{detach_line});
    ASSERT_TRUE(eventually([&] { return done->load(); }, 20s));
    EXPECT_EQ(f.row(id).state, "uploaded");
    EXPECT_EQ(events->types().back(), "uploaded");
}

TEST(UploaderThread, AbnormalEndStillSetsDone) {
    UploaderFixture f;
    f.server.script("POST", "/api/recordings", {Reply::json(201, R"({"id":"srv","status":"q"})")});
    f.add();
    std::atomic<bool> threw{false};
    testsupport::LogCapture logs;
    auto handle = std::make_optional(recorder_core::uploader::start_uploader(
        {}, f.db, f.api,
        [&](recorder_core::recorder::RecorderEvent) {
            threw = true;
            throw std::runtime_error("sink failed");
        },
        recorder_core::system_clock()).value());
    const auto done = handle->done_flag();
    ASSERT_TRUE(eventually([&] { return done->load(); }));

    const auto before = Steady::now();
    handle.reset();

    EXPECT_TRUE(threw);
    EXPECT_LT(Steady::now() - before, 1s);  // no 2 s wait for a thread that has ended
    EXPECT_FALSE(logs.contains(detach_line));
}

}  // namespace
