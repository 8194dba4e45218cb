#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "program_user.hpp"
#include "queue/queue_db.hpp"
#include "testsupport/http_server.hpp"
#include "testsupport/queue_seed.hpp"
#include "tray_test_desktop.hpp"

namespace ps = program_support;
using namespace std::chrono_literals;

namespace {

using program_support::kIdentifier;

// The real program with the application core, under its own X server and private user folders.
class AppProgramTest : public testing::Test {
protected:
    ps::Xvfb xvfb;
    ps::ProgramUser user{xvfb.display()};
    testsupport::HttpServer server;
};

TEST_F(AppProgramTest, StartsFinishesACrashedRecordingAndEndsOnSigterm) {
    {
        auto db = user.queue();
        ASSERT_TRUE(db->set_setting("server_url", server.base_url()));
        testsupport::seed_crashed_recording(*db, user.data(), "crashed", 1500, "ogg");
    }
    auto app = user.start("app");
    ASSERT_TRUE(user.wait_for_log("obnoveno 1 nahrávek po pádu: [\"crashed\"]", 30s))
        << user.log() << app->err();
    EXPECT_TRUE(
        user.logged("[norvexia_recorder_lib][INFO] Norvexia Recorder 0.1.5 startuje, data v " + user.data().string()));
    EXPECT_TRUE(user.logged("capture vrstva: segmenty .ogg"));
    EXPECT_TRUE(std::filesystem::exists(user.dirs().log_folder(kIdentifier) / "Norvexia Recorder.log"));

    auto db = user.queue();
    const auto row = *db->get_recording("crashed").value();
    EXPECT_EQ(row.duration_ms, 1500);
    EXPECT_TRUE(std::filesystem::exists(*row.file_path));
    auto columns = db->lock()->query("SELECT COUNT(*) FROM pragma_table_info('recordings')", {});
    EXPECT_EQ(std::get<std::int64_t>(columns->front().front()), 15);

    EXPECT_EQ(app->terminate(30s), 0) << app->err();
}

TEST_F(AppProgramTest, PairedProgramUploadsItsQueueUntilPublished) {
    testsupport::script_publishing_server(server);
    {
        auto db = user.queue();
        ASSERT_TRUE(db->set_setting("server_url", server.base_url()));
        // Sealed the way the program keeps it: under this user's key in the configuration folder.
        const auto paired = user.pair(*db, server.base_url());
        ASSERT_TRUE(paired.has_value()) << paired.error();
        testsupport::seed_queued_recording(*db, user.data(), "queued");
    }
    auto app = user.start("app");
    auto db = user.queue();
    ASSERT_TRUE(ps::wait_until([&] { return db->get_recording("queued").value()->state == "published"; }, 40s))
        << user.log() << app->err();
    EXPECT_EQ(server.requests("POST", "/api/recordings").at(0).header("authorization"), "Bearer secret-token");
    EXPECT_EQ(user.log().find("secret-token"), std::string::npos);
    EXPECT_EQ(app->terminate(30s), 0) << app->err();
}

// A log folder that cannot be made (a file where the state folder should be): the program logs to
// standard output only, and says so there.
TEST_F(AppProgramTest, ALogFolderThatCannotBeMadeLeavesTheLogOnStandardOutput) {
    std::filesystem::remove_all(user.dirs().state());
    std::ofstream(user.dirs().state()) << "not a folder";
    auto app = user.start("app");
    ASSERT_TRUE(ps::wait_until([&] { return app->out().find("startuje, data v") != std::string::npos; }, 30s))
        << app->out() << app->err();
    EXPECT_NE(app->out().find("[norvexia_recorder_lib][WARN] soubory logu nelze otevřít, loguji jen na standardní "
                              "výstup: "),
              std::string::npos)
        << app->out();
    EXPECT_TRUE(app->alive());
    EXPECT_EQ(app->terminate(30s), 0) << app->err();
}

// The token key cannot be opened (a link planted in its place, which is never followed) or its folder
// cannot be named (no HOME, no XDG_CONFIG_HOME): the warning, no pairing, and recordings stay here.
TEST_F(AppProgramTest, ATokenKeyThatCannotBeHadLeavesTheComputerUnpairedRecordingLocally) {
    struct Case {
        const char* name;
        bool without_config_folder;
        const char* reason;
    };
    for (const auto& c : {Case{"linked", false, "klíč device tokenu nelze otevřít: cannot open the token key: Too many "
                                               "levels of symbolic links"},
                          Case{"nameless", true, "složku pro klíč device tokenu nelze určit"}}) {
        SCOPED_TRACE(c.name);
        ps::ProgramUser own_user(xvfb.display());
        testsupport::HttpServer own_server;
        testsupport::script_publishing_server(own_server);
        const auto data_folder = own_user.data();
        const auto key_folder = own_user.root() / "config" / kIdentifier;
        {
            auto db = own_user.queue();
            ASSERT_TRUE(db->set_setting("server_url", own_server.base_url()));
            const auto paired = own_user.pair(*db, own_server.base_url());
            ASSERT_TRUE(paired.has_value()) << paired.error();
            testsupport::seed_crashed_recording(*db, data_folder, "crashed", 1500, "ogg");
        }
        std::filesystem::rename(key_folder / "device-token.key", key_folder / "device-token.key.real");
        std::filesystem::create_symlink(key_folder / "device-token.key.real", key_folder / "device-token.key");
        auto env = own_user.environment();
        if (c.without_config_folder) {
            env.erase("HOME");
            env.erase("XDG_CONFIG_HOME");
        }
        auto app = std::make_unique<ps::Child>(NORVEXIA_PROGRAM, std::vector<std::string>{"--minimized"}, env,
                                               own_user.root(), c.name);
        ASSERT_TRUE(own_user.wait_for_log("obnoveno 1 nahrávek po pádu", 30s))
            << own_user.log() << app->err();
        const auto warning = std::string("[norvexia_recorder_lib::token][WARN] čtení device tokenu selhalo: ") + c.reason;
        EXPECT_TRUE(own_user.wait_for_log(warning, 30s)) << own_user.log();
        // The uploader finds no pairing: the recording stays queued here and nothing reaches the server.
        auto db = own_user.queue();
        EXPECT_TRUE(ps::wait_until(
            [&] { return db->get_recording("crashed").value()->last_error == "zařízení není spárováno"; }, 30s))
            << own_user.log();
        EXPECT_EQ(db->get_recording("crashed").value()->state, "queued");
        EXPECT_TRUE(std::filesystem::exists(*db->get_recording("crashed").value()->file_path));
        for (const auto& r : own_server.requests()) EXPECT_FALSE(r.has_header("authorization")) << r.path;
        EXPECT_EQ(own_user.log().find("secret-token"), std::string::npos);
        EXPECT_EQ(app->terminate(30s), 0) << app->err();
    }
}

TEST_F(AppProgramTest, TheUserIsToldOfRecordingsRestoredAfterACrash) {
    auto& desktop = tray_test::TestDesktop::get();
    auto dunst = desktop.start_notification_daemon();
    ASSERT_TRUE(dunst.has_value()) << dunst.error();
    {
        auto db = user.queue();
        testsupport::seed_crashed_recording(*db, user.data(), "crashed", 500, "ogg");
    }
    user.set("DBUS_SESSION_BUS_ADDRESS", desktop.bus_address());
    auto app = user.start("app-notify");
    const std::string restored = "Po neočekávaném ukončení jsem obnovil 1 nahrávek a odesílám je.";
    EXPECT_TRUE(ps::wait_until(
        [&] {
            const auto bodies = tray_test::shown_notification_bodies();
            return std::find(bodies.begin(), bodies.end(), restored) != bodies.end();
        },
        30s))
        << user.log() << app->err();
    EXPECT_EQ(app->terminate(30s), 0) << app->err();
}

// A data folder left behind by another user (a start with sudo, say) cannot be made private: the user is
// told, and the program runs on with it as far as it can.
TEST_F(AppProgramTest, ADataFolderThatCannotBeMadeIsReportedAndTheProgramRunsOn) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    auto& desktop = tray_test::TestDesktop::get();
    auto dunst = desktop.start_notification_daemon();
    ASSERT_TRUE(dunst.has_value()) << dunst.error();
    std::filesystem::create_directories(user.data());
    ASSERT_EQ(::chown(user.data().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(user.data().c_str(), 0777), 0);
    user.set("DBUS_SESSION_BUS_ADDRESS", desktop.bus_address());
    auto app = user.start("app-folder");
    const std::string problem =
        "Adresář " + user.data().string() + " nelze vytvořit: patří jinému uživateli. Nahrávky ani token nelze uložit.";
    ASSERT_TRUE(user.wait_for_log("[norvexia_recorder_lib][ERROR] " + problem, 30s))
        << user.log() << app->err();
    EXPECT_TRUE(ps::wait_until(
        [&] {
            const auto bodies = tray_test::shown_notification_bodies();
            return std::find(bodies.begin(), bodies.end(), problem) != bodies.end();
        },
        30s));
    EXPECT_TRUE(std::filesystem::exists(user.data() / "queue.sqlite3"));
    EXPECT_TRUE(app->alive());
    EXPECT_EQ(app->terminate(30s), 0) << app->err();
}

}  // namespace
