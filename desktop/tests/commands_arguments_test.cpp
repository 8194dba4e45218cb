#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace {

using namespace command_fixture;

std::string bad(const std::string& command, const std::string& key) {
    return "Příkaz " + command + ": chybí nebo je chybný argument " + key + ".";
}

// Counts what the start-at-login facility is asked to do.
class CountingAutostart final : public lib::autostart::Autostart {
public:
    std::expected<void, std::string> enable() override { return ++switches, std::expected<void, std::string>(); }
    std::expected<void, std::string> disable() override { return ++switches, std::expected<void, std::string>(); }
    std::expected<bool, std::string> is_enabled() const override { return false; }
    std::atomic<int> switches{0};
};

TEST(CommandArguments, MissingNullAndMistypedArgumentsAreRefusedBeforeAnythingRuns) {
    CommandFixture f;
    auto autostart = std::make_shared<CountingAutostart>();
    f.shell().state().manage(std::shared_ptr<lib::autostart::Autostart>(autostart));
    ASSERT_TRUE(f.state().db->lock()->execute(
        "INSERT INTO recordings(id, started_at_ms, state, created_at) VALUES ('r1', 0, 'failed', 1)", {}));

    struct Case {
        const char* command;
        nlohmann::json args;
        const char* key;
    };
    const nlohmann::json none = nlohmann::json::object();
    for (const auto& c : std::vector<Case>{
             {"list_recordings", {{"limit", "5"}}, "limit"},
             {"list_recordings", {{"limit", 5.0}}, "limit"},
             {"list_recordings", {{"limit", 9223372036854775808ull}}, "limit"},
             {"list_recordings", {{"limit", true}}, "limit"},
             {"retry_recording", none, "recId"},
             {"retry_recording", {{"recId", nullptr}}, "recId"},
             {"retry_recording", {{"recId", 1}}, "recId"},
             {"retry_recording", {{"rec_id", "r1"}}, "recId"},
             {"pair_start", none, "serverUrl"},
             {"pair_start", {{"serverUrl", nullptr}}, "serverUrl"},
             {"pair_start", {{"serverUrl", {"http://x"}}}, "serverUrl"},
             {"set_auto_mode", {{"mode", nullptr}}, "mode"},
             {"set_auto_mode", {{"mode", 1}}, "mode"},
             {"set_autostart", none, "enabled"},
             {"set_autostart", {{"enabled", nullptr}}, "enabled"},
             {"set_autostart", {{"enabled", "true"}}, "enabled"},
             {"set_autostart", {{"enabled", 1}}, "enabled"},
             {"open_web", {{"url", nullptr}}, "url"},
             {"open_web", {{"url", {{"href", "https://x"}}}}, "url"},
             {"check_for_update", none, "force"},
             {"check_for_update", {{"force", "true"}}, "force"},
             {"check_for_update", {{"force", nullptr}}, "force"},
             {"test_recording", {{"seconds", -5}}, "seconds"},
             {"test_recording", {{"seconds", "10"}}, "seconds"},
             {"permissions_status", {{"probe", 1}}, "probe"},
             {"request_permissions", none, "key"},
             {"request_permissions", {{"key", nullptr}}, "key"},
             {"open_privacy_settings", none, "key"},
             {"open_privacy_settings", {{"key", true}}, "key"},
         }) {
        auto reply = f.call(c.command, c.args);
        EXPECT_EQ(reply.error(), bad(c.command, c.key)) << c.command << ' ' << c.args.dump();
    }
    // Nothing ran: no request, no switch, no change of the row or the settings.
    EXPECT_TRUE(f.app.server.requests().empty());
    EXPECT_EQ(autostart->switches.load(), 0);
    EXPECT_EQ(f.state().db->get_recording("r1").value()->state, "failed");
    EXPECT_EQ(f.state().db->get_setting("auto_mode").value(), std::nullopt);
}

TEST(CommandArguments, KeysACommandDoesNotNameAreIgnored) {
    CommandFixture f;
    const nlohmann::json extra = {{"limit", "x"}, {"recId", 5}, {"verbose", true}};
    for (const char* command : {"get_state", "get_autostart", "ask_title", "pair_cancel", "finish_onboarding"}) {
        auto reply = f.call(command, extra);
        EXPECT_TRUE(reply.resolved()) << command << ' ' << reply;
    }
    EXPECT_EQ(f.call("list_recordings", {{"limit", 2}, {"recId", 5}}).text, "[]");
    EXPECT_TRUE(f.call("set_auto_mode", {{"mode", "off"}, {"enabled", "x"}}).resolved());
}

}  // namespace
