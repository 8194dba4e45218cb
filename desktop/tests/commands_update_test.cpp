#include <gtest/gtest.h>

#include <fstream>

#include "command_fixture.hpp"
#include "update/program_host.hpp"
#include "testsupport/minisign_key.hpp"
#include "update_fixture.hpp"

namespace {

using namespace command_fixture;
using testsupport::Reply;

// The commands over an application whose updater asks a loopback release server.
struct UpdateCommands {
    testsupport::TempDir keys;
    testsupport::MinisignKey key = testsupport::MinisignKey::generate(keys.path(), "release");
    testsupport::HttpServer releases;
    CommandFixture f{{}, true, update_fixture::UpdateFixture::context(releases, key)};

    void publish(const std::string& version, std::optional<std::string> notes, const std::string& package = "program") {
        const std::string url = releases.base_url() + "/releases/norvexia-recorder";
        const std::string signature = key.sign(package, "version=" + version);
        releases.script("GET", "/latest.json",
                        {Reply::json(200, update_fixture::UpdateFixture::manifest(version, url, signature, notes))});
        Reply body;
        body.body = package;
        body.content_type = "application/octet-stream";
        releases.script("GET", "/releases/norvexia-recorder", {body});
    }
};

// The running program as a file of the test; a restart is only counted.
class ProgramFile final : public lib::update::ProgramHost {
public:
    explicit ProgramFile(std::filesystem::path file) : file_(std::move(file)) {}
    std::expected<std::filesystem::path, std::string> program_file() const override { return file_; }
    std::expected<void, std::string> start_program() override {
        ++starts;
        return {};
    }
    void end_process(int) override {}
    std::atomic<int> starts{0};

private:
    std::filesystem::path file_;
};

TEST(UpdateCheckCommand, NothingNewerAnywhere) {
    UpdateCommands u;
    u.publish("0.1.5", std::nullopt);
    EXPECT_EQ(u.f.call("check_for_update", {{"force", false}}).text, R"({"update":null,"current":"0.1.5","problem":null})");
}

TEST(UpdateCheckCommand, ANewerReleaseIsInstallable) {
    UpdateCommands u;
    u.publish("0.2.0", "Opravy nahrávání");
    EXPECT_EQ(u.f.call("check_for_update", {{"force", false}}).text,
              R"({"update":{"version":"0.2.0","notes":"Opravy nahrávání","url":null,"installable":true},)"
              R"("current":"0.1.5","problem":null})");
}

TEST(UpdateCheckCommand, AVersionOnlyTheServerKnowsIsADownload) {
    UpdateCommands u;
    u.releases.script("GET", "/latest.json", {Reply::json(404, "")});
    u.f.app.server.script("GET", "/api/app-version", {Reply::json(200, R"({"version":"0.3.0","url":"https://get/0.3.0"})")});
    EXPECT_EQ(u.f.call("check_for_update", {{"force", true}}).text,
              R"({"update":{"version":"0.3.0","notes":null,"url":"https://get/0.3.0","installable":false},)"
              R"("current":"0.1.5","problem":null})");
}

TEST(UpdateCheckCommand, OfflineIsAProblemInAnAnswerNotARejection) {
    UpdateCommands u;
    u.releases.script("GET", "/latest.json", {Reply::json(503, "")});
    u.f.app.server.script("GET", "/api/app-version", {Reply::json(502, "")});
    auto reply = u.f.call("check_for_update", {{"force", true}});
    ASSERT_TRUE(reply.resolved()) << reply;
    auto v = reply.value();
    EXPECT_EQ(v["update"], nullptr);
    EXPECT_EQ(v["problem"], "Aktualizace se teď nepodařilo zkontrolovat — nejspíš nejsi online, nebo je server "
                            "nedostupný. (HTTP 502)");
    EXPECT_EQ(u.f.app.server.count("GET", "/api/app-version"), 1u);
}

TEST(InstallUpdateCommand, RefusalsAreTheUsersTextsAndAVerifiedPackageIsInstalled) {
    UpdateCommands u;
    const auto program = u.f.app.dir / "norvexia-recorder";
    std::ofstream(program) << "old program";
    auto host = std::make_shared<ProgramFile>(program);
    u.f.shell().state().manage(std::shared_ptr<lib::update::ProgramHost>(host));

    EXPECT_EQ(u.f.call("install_update").error(), "Není co instalovat — nejdřív zkontroluj aktualizace.");
    u.publish("0.2.0", std::nullopt, "new program");
    ASSERT_TRUE(u.f.call("check_for_update", {{"force", false}}).value()["update"]["installable"].get<bool>());
    ASSERT_TRUE(u.f.call("start_recording").resolved());
    EXPECT_EQ(u.f.call("install_update").error(),
              "Nahrávání běží — aktualizace by ho přerušila. Zastav nahrávání a zkus to znovu.");
    ASSERT_TRUE(u.f.call("stop_recording").resolved());

    EXPECT_EQ(u.f.call("install_update").text, "null");
    std::ifstream in(program);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new program");
    // Recordings stay refused until the new program runs.
    EXPECT_EQ(u.f.call("start_recording").error(), "Právě se instaluje aktualizace — nahrávání půjde spustit po restartu.");
    EXPECT_EQ(u.f.call("install_update").error(), "Aktualizace se právě instaluje.");
    u.f.shell().drain();
    EXPECT_EQ(host->starts.load(), 1);
}

}  // namespace
