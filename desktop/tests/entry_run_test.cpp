#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "entry/context_thread.hpp"
#include "entry/run.hpp"
#include "instance/main_window.hpp"
#include "logging/log.hpp"
#include "support/fake_shell.hpp"
#include "testsupport/temp_dir.hpp"

namespace entry = norvexia_recorder_lib::entry;
namespace shell = norvexia_recorder_lib::shell;
namespace inst = norvexia_recorder_lib::instance;
namespace cfg = norvexia_recorder_lib::config;
namespace fs = std::filesystem;

namespace {

class FakeListener final : public inst::InstanceListener {
public:
    explicit FakeListener(std::function<void(inst::Handover)>* slot) : slot_(slot) {}
    void listen(std::function<void(inst::Handover)> on_handover) override { *slot_ = std::move(on_handover); }
    void release() override { *slot_ = nullptr; }
    std::expected<void, std::string> reclaim() override { return {}; }

private:
    std::function<void(inst::Handover)>* slot_;
};

class FakeHost final : public shell::ShellHost {
public:
    FakeHost(cfg::AppContext context, shell::Callbacks callbacks, shell::Folders folders,
             std::function<void(shell::FakeShell&)> while_running)
        : app_(std::move(context), std::move(callbacks), std::move(folders)), while_running_(std::move(while_running)) {}
    ~FakeHost() override {
        if (destroyed) *destroyed = true;
    }
    shell::App& app() override { return app_; }
    int run() override {
        auto setup = app_.start();
        if (!setup) return 1;
        if (while_running_) while_running_(app_);
        app_.drain();
        return app_.exited_with().value_or(0);
    }

    bool* destroyed = nullptr;

private:
    shell::FakeShell app_;
    std::function<void(shell::FakeShell&)> while_running_;
};

// Records what the entry asked of the platform; the shell is a FakeShell.
class FakePlatform final : public entry::Platform {
public:
    explicit FakePlatform(const fs::path& root) : root_(root) {}

    std::string_view shell_name() const override { return "fake shell"; }
    std::expected<shell::Folders, std::string> folders(std::string_view identifier) override {
        steps.push_back("folders");
        identifier_seen = identifier;
        return shell::Folders{root_ / "data", root_ / "logs", root_ / "run"};
    }
    std::expected<inst::InstanceClaim, std::string> claim_instance(const shell::Folders&,
                                                                   const inst::Handover& launch) override {
        steps.push_back("claim");
        handed = launch;
        if (claim_error) return std::unexpected(std::string(claim_error));
        if (second) return inst::InstanceClaim{inst::HandedOver{}};
        return inst::InstanceClaim{std::make_unique<FakeListener>(&on_handover)};
    }
    std::expected<std::unique_ptr<shell::ShellHost>, std::string> build_shell(cfg::AppContext context,
                                                                              shell::Callbacks callbacks,
                                                                              shell::Folders folders) override {
        steps.push_back("build");
        if (build_error) return std::unexpected(std::string(build_error));
        context_pages = context.pages.size();
        auto host = std::make_unique<FakeHost>(std::move(context), std::move(callbacks), std::move(folders),
                                               [this](shell::FakeShell& app) {
                                                   running = &app;
                                                   if (while_running) while_running(app);
                                               });
        host->destroyed = &host_destroyed;
        return host;
    }

    bool second = false;
    const char* claim_error = nullptr;
    const char* build_error = nullptr;
    std::vector<std::string> steps;
    std::string identifier_seen;
    inst::Handover handed;
    std::function<void(inst::Handover)> on_handover;
    std::function<void(shell::FakeShell&)> while_running;
    shell::FakeShell* running = nullptr;
    bool host_destroyed = false;
    std::size_t context_pages = 0;

private:
    fs::path root_;
};

std::string read_all(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buf[256];
    while (auto n = std::fread(buf, 1, sizeof buf, f)) text.append(buf, n);
    return text;
}

// The set-up of these tests: the data folder exists, the start is logged and the window is shown unless the
// launch asked to stay in the tray.
std::expected<void, std::string> folder_setup(shell::App& app, const entry::LaunchOptions& launch) {
    const auto& data = app.folders().data;
    std::error_code ec;
    fs::create_directories(data, ec);
    if (ec || !fs::is_directory(data)) return std::unexpected("datovou složku nelze vytvořit: " + ec.message());
    recorder_core::logging::logger(entry::kLogTarget)
        ->info("Norvexia Recorder {} startuje, data v {}", app.context().package.version_text, data.string());
    if (!launch.minimized) inst::show_main_window(app);
    return {};
}

// Hooks that offer no commands, run `folder_setup` and let every exit request through.
entry::Hooks plain_hooks() {
    entry::Hooks hooks;
    hooks.dispatcher = [](shell::App&, shell::InvokeMessage&) { return false; };
    hooks.setup = folder_setup;
    hooks.on_run_event = [](shell::App&, shell::RunEvent&) {};
    return hooks;
}

// The build's context without pages.
entry::ContextBuilder context_of(std::string version = cfg::package_version()) {
    return [version] { return cfg::generate_context({}, version); };
}

entry::LaunchOptions launch(std::vector<std::string> args) {
    entry::LaunchOptions options;
    options.args = std::move(args);
    options.cwd = "/home/u";
    for (const auto& a : options.args) options.minimized |= a == entry::kMinimizedArg;
    return options;
}

}  // namespace

TEST(EntryRun, SecondLaunchHandsOverAndBuildsNothing) {
    testsupport::TempDir dir;
    FakePlatform platform(dir.path());
    platform.second = true;
    bool setup_ran = false;
    auto hooks = plain_hooks();
    hooks.setup = [&](shell::App&, const entry::LaunchOptions&) -> std::expected<void, std::string> {
        setup_ran = true;
        return {};
    };
    int code = entry::run(platform, hooks, context_of(), launch({"--minimized"}));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(platform.steps, (std::vector<std::string>{"folders", "claim"}));
    EXPECT_EQ(platform.identifier_seen, "cz.halvorsent.norvexia.recorder");
    EXPECT_EQ(platform.handed.args, (std::vector<std::string>{"--minimized"}));
    EXPECT_EQ(platform.handed.cwd, "/home/u");
    EXPECT_FALSE(setup_ran);
    EXPECT_FALSE(fs::exists(dir / "logs" / "norvexia-recorder.log"));
}

TEST(EntryRun, FirstLaunchShowsTheWindowUnlessMinimized) {
    for (bool minimized : {false, true}) {
        testsupport::TempDir dir;
        FakePlatform platform(dir.path());
        bool visible = !minimized;
        platform.while_running = [&](shell::FakeShell& app) { visible = app.window("main")->is_visible(); };
        int code = entry::run(platform, plain_hooks(), context_of(), launch(minimized ? std::vector<std::string>{"--minimized"}
                                                                                  : std::vector<std::string>{}));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(visible, !minimized) << "minimized=" << minimized;
        EXPECT_EQ(platform.steps, (std::vector<std::string>{"folders", "claim", "build"}));
        EXPECT_TRUE(fs::is_directory(dir / "data"));
        std::ifstream log(dir / "logs" / "norvexia-recorder.log");
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("[norvexia_recorder_lib][INFO] Norvexia Recorder 0.1.5 startuje, data v " +
                            (dir / "data").string()),
                  std::string::npos)
            << text;
        EXPECT_TRUE(fs::exists(dir / "logs" / "Norvexia Recorder.log"));
    }
}

TEST(EntryRun, CallbacksAreWiredToTheShell) {
    testsupport::TempDir dir;
    FakePlatform platform(dir.path());
    auto hooks = plain_hooks();
    std::vector<std::string> commands;
    hooks.dispatcher = [&](shell::App&, shell::InvokeMessage& m) {
        commands.push_back(m.command);
        if (m.command != "get_state") return false;
        m.responder.resolve(nlohmann::json{{"state", "idle"}});
        return true;
    };
    bool close_hid = false, focused_on_handover = false;
    std::optional<shell::FakeShell::Reply> state_reply, unknown_reply;
    platform.while_running = [&](shell::FakeShell& app) {
        state_reply = app.call("main", "get_state");
        unknown_reply = app.call("main", "start_recording");
        close_hid = !app.request_close("main") && !app.window("main")->is_visible();
        platform.on_handover(norvexia_recorder_lib::instance::Handover{{}, "/"});
        focused_on_handover = app.window("main")->is_visible();
    };
    ASSERT_EQ(entry::run(platform, hooks, context_of(), launch({"--minimized"})), 0);
    ASSERT_TRUE(state_reply);
    EXPECT_EQ(state_reply->value, (nlohmann::json{{"state", "idle"}}));
    ASSERT_TRUE(unknown_reply);
    EXPECT_EQ(unknown_reply->kind, shell::ReplyKind::Rejected);
    EXPECT_EQ(commands, (std::vector<std::string>{"get_state", "start_recording"}));
    EXPECT_TRUE(close_hid);
    EXPECT_TRUE(focused_on_handover);
}

// Threads that outlive the loop may still report to the shell, so the program ends its process while the
// shell exists, after the logs are written out.
TEST(EntryRun, TheProcessEndsBeforeTheShellIsDestroyed) {
    testsupport::TempDir dir;
    FakePlatform platform(dir.path());
    platform.while_running = [](shell::FakeShell& app) { app.exit(3); };
    auto hooks = plain_hooks();
    std::optional<int> ended_with;
    bool shell_alive_at_end = false;
    hooks.end_process = [&](int code) {
        ended_with = code;
        shell_alive_at_end = !platform.host_destroyed;
    };
    EXPECT_EQ(entry::run(platform, hooks, context_of(), launch({"--minimized"})), 3);
    EXPECT_EQ(ended_with, 3);
    EXPECT_TRUE(shell_alive_at_end);
    EXPECT_TRUE(platform.host_destroyed);
}

// The context is built from constants; a version that is not one is a broken build, said as such.
TEST(EntryRun, AContextThatCannotBeBuiltEndsWithItsReason) {
    testsupport::TempDir dir;
    FakePlatform platform(dir.path());
    std::FILE* err = std::tmpfile();
    int code = entry::run(platform, plain_hooks(), context_of("0.1"), launch({}), err);
    EXPECT_EQ(code, 101);
    EXPECT_EQ(read_all(err),
              "fake shell: sestavení kontextu aplikace selhalo: verze sestavení „0.1“ nemá tvar major.minor.patch\n");
    EXPECT_EQ(platform.steps, (std::vector<std::string>{"folders", "claim"})) << "no shell is built";
    // A program started with no terminal (at login, or by an update's restart) leaves the reason only here.
    std::ifstream in(dir / "logs" / "norvexia-recorder.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("[norvexia_recorder_lib][ERROR] fake shell: sestavení kontextu aplikace selhalo: verze sestavení "
                       "„0.1“ nemá tvar major.minor.patch"),
              std::string::npos)
        << log;
    std::fclose(err);
}

TEST(EntryRun, BuildFailureEndsWithTheShellsMessage) {
    testsupport::TempDir dir;
    FakePlatform platform(dir.path());
    platform.build_error = "cannot open display";
    std::FILE* err = std::tmpfile();
    int code = entry::run(platform, plain_hooks(), context_of(), launch({}), err);
    EXPECT_EQ(code, 101);
    EXPECT_EQ(read_all(err), "fake shell aplikaci nelze inicializovat: cannot open display\n");
    std::fclose(err);
}

TEST(EntryRun, AnInstanceThatCannotBeClaimedIsLoggedAndBuildsNothing) {
    testsupport::TempDir dir;
    FakePlatform platform(dir.path());
    platform.claim_error = "složku /run/user/1000/x nelze připravit: patří jinému uživateli";
    std::FILE* err = std::tmpfile();
    int code = entry::run(platform, plain_hooks(), context_of(), launch({}), err);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(read_all(err), std::string(platform.claim_error) + "\n");
    EXPECT_EQ(platform.steps, (std::vector<std::string>{"folders", "claim"}));
    std::ifstream in(dir / "logs" / "norvexia-recorder.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find(std::string("[norvexia_recorder_lib][ERROR] jedinou instanci nelze zajistit: ") +
                       platform.claim_error),
              std::string::npos)
        << log;
    std::fclose(err);
}

TEST(EntryRun, SetupErrorEndsTheProgram) {
    testsupport::TempDir dir;
    FakePlatform platform(dir.path());
    auto hooks = plain_hooks();
    hooks.setup = [](shell::App&, const entry::LaunchOptions&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("databázi nelze otevřít"));
    };
    EXPECT_NE(entry::run(platform, hooks, context_of(), launch({})), 0);
}

TEST(ContextThread, RunsOnALargeStackAndReportsABuilderFailure) {
    std::size_t stack = 0;
    auto built = entry::build_context_on_own_thread([&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        return cfg::generate_context({});
    });
    ASSERT_TRUE(built);
    EXPECT_EQ(built->config.product_name, "Norvexia Recorder");
    EXPECT_GE(stack, entry::kContextStackBytes);

    auto failed = entry::build_context_on_own_thread(
        []() -> std::expected<cfg::AppContext, std::string> { throw std::runtime_error("boom"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, entry::ContextFailure::Kind::BuilderFailed);
    EXPECT_EQ(failed.error().message, "boom");

    for (const char* version : {"0.1", "0.1.5-rc1", "v0.1.5", "0..5", ""}) {
        auto refused = entry::build_context_on_own_thread([version] { return cfg::generate_context({}, version); });
        ASSERT_FALSE(refused) << version;
        EXPECT_EQ(refused.error().kind, entry::ContextFailure::Kind::BuilderFailed) << version;
        EXPECT_EQ(refused.error().message,
                  std::string("verze sestavení „") + version + "“ nemá tvar major.minor.patch");
    }
}
