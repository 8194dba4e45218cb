#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "program_support.hpp"
#include "queue/queue_db.hpp"
#include "testsupport/http_server.hpp"
#include "testsupport/queue_seed.hpp"
#include "token/device_token_store.hpp"
#include "token/sodium_token_protector.hpp"
#include "tray_test_desktop.hpp"

namespace ps = program_support;
using namespace std::chrono_literals;

namespace {

constexpr const char* kIdentifier = "cz.halvorsent.norvexia.recorder";

// The real program with the application core, under its own X server and private user folders.
class AppProgramTest : public testing::Test {
protected:
    std::filesystem::path data() const { return dirs.data() / kIdentifier; }

    std::shared_ptr<recorder_core::queue::QueueDb> seed_db() {
        std::filesystem::create_directories(data());
        return *recorder_core::queue::QueueDb::open(data() / "queue.sqlite3");
    }

    std::unique_ptr<ps::Child> start() {
        return std::make_unique<ps::Child>(NORVEXIA_PROGRAM, std::vector<std::string>{"--minimized"},
                                           dirs.environment(xvfb.display()), dirs.root(), "app");
    }

    std::string log_file() const { return ps::read_file(dirs.log_folder(kIdentifier) / "norvexia-recorder.log"); }
    bool logged(const std::string& text) const { return log_file().find(text) != std::string::npos; }

    ps::Xvfb xvfb;
    ps::UserDirs dirs;
    testsupport::HttpServer server;
};

TEST_F(AppProgramTest, StartsFinishesACrashedRecordingAndEndsOnSigterm) {
    {
        auto db = seed_db();
        ASSERT_TRUE(db->set_setting("server_url", server.base_url()));
        testsupport::seed_crashed_recording(*db, data(), "crashed", 1500);
    }
    auto app = start();
    ASSERT_TRUE(ps::wait_until([&] { return logged("obnoveno 1 nahrávek po pádu: [\"crashed\"]"); }, 30s))
        << log_file() << app->err();
    EXPECT_TRUE(logged("[norvexia_recorder_lib][INFO] Norvexia Recorder 0.1.5 startuje, data v " + data().string()));
    EXPECT_TRUE(logged("capture vrstva: segmenty .wav"));
    EXPECT_TRUE(std::filesystem::exists(dirs.log_folder(kIdentifier) / "Norvexia Recorder.log"));

    auto db = *recorder_core::queue::QueueDb::open(data() / "queue.sqlite3");
    const auto row = *db->get_recording("crashed").value();
    EXPECT_EQ(row.duration_ms, 1500);
    EXPECT_TRUE(std::filesystem::exists(*row.file_path));
    auto columns = db->lock()->query("SELECT COUNT(*) FROM pragma_table_info('recordings')", {});
    EXPECT_EQ(std::get<std::int64_t>(columns->front().front()), 15);

    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(30s), 0) << app->err();
}

TEST_F(AppProgramTest, PairedProgramUploadsItsQueueUntilPublished) {
    testsupport::script_publishing_server(server);
    {
        auto db = seed_db();
        ASSERT_TRUE(db->set_setting("server_url", server.base_url()));
        // Sealed the way the program keeps it: under this user's key in the configuration folder.
        auto protector = norvexia_recorder_lib::token::SodiumTokenProtector::open(dirs.root() / "config" / kIdentifier);
        ASSERT_TRUE(protector.has_value()) << protector.error();
        ASSERT_TRUE(norvexia_recorder_lib::token::store_device_token(*db, **protector, "secret-token", server.base_url()));
        testsupport::seed_queued_recording(*db, data(), "queued");
    }
    auto app = start();
    auto db = *recorder_core::queue::QueueDb::open(data() / "queue.sqlite3");
    ASSERT_TRUE(ps::wait_until([&] { return db->get_recording("queued").value()->state == "published"; }, 40s))
        << log_file() << app->err();
    EXPECT_EQ(server.requests("POST", "/api/recordings").at(0).header("authorization"), "Bearer secret-token");
    EXPECT_EQ(log_file().find("secret-token"), std::string::npos);
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(30s), 0) << app->err();
}

TEST_F(AppProgramTest, TheUserIsToldOfRecordingsRestoredAfterACrash) {
    auto& desktop = tray_test::TestDesktop::get();
    auto dunst = desktop.start_notification_daemon();
    ASSERT_TRUE(dunst.has_value()) << dunst.error();
    {
        auto db = seed_db();
        testsupport::seed_crashed_recording(*db, data(), "crashed", 500);
    }
    auto env = dirs.environment(xvfb.display());
    env["DBUS_SESSION_BUS_ADDRESS"] = desktop.bus_address();
    auto app = std::make_unique<ps::Child>(NORVEXIA_PROGRAM, std::vector<std::string>{"--minimized"}, env, dirs.root(),
                                           "app-notify");
    const std::string restored = "Po neočekávaném ukončení jsem obnovil 1 nahrávek a odesílám je.";
    EXPECT_TRUE(ps::wait_until(
        [&] {
            const auto bodies = tray_test::shown_notification_bodies();
            return std::find(bodies.begin(), bodies.end(), restored) != bodies.end();
        },
        30s))
        << log_file() << app->err();
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(30s), 0) << app->err();
}

}  // namespace
