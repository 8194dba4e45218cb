// Installing the pending update: the refusals, the download with its progress events, the signature, the
// program file replaced only by verified bytes, and the restart.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <span>
#include <sstream>
#include <thread>

#include "actions/actions.hpp"
#include "instance/instance_guard.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/queue_seed.hpp"
#include "update/check_update.hpp"
#include "update/install_update.hpp"
#include "update/program_file.hpp"
#include "update/program_host.hpp"
#include "update/progress_counter.hpp"
#include "update_fixture.hpp"

namespace {

namespace lib = norvexia_recorder_lib;
using namespace std::chrono_literals;
using lib::update::UpdateProgress;
using lib::version::Force;
using testsupport::Reply;

const std::string kSignatureText =
    "Podpis stažené aktualizace neplatí — nic jsem neinstaloval. Zkus to později; pokud to bude znovu, ozvi se, může "
    "jít o podvržený soubor.";
const std::string kRecordingText = "Nahrávání běží — aktualizace by ho přerušila. Zastav nahrávání a zkus to znovu.";
const std::string kOldProgram = "#!/bin/sh\necho the old program\n";
const std::string kRestartFailedText =
    "Nová verze je nainstalovaná, ale restart se nepovedl. Ukonči aplikaci z ikony v liště a spusť ji znovu.";
const std::string kNotStartedText =
    "Novou verzi se nepodařilo spustit — zůstává tahle verze a běží dál. Zkus aktualizaci později, nebo stáhni "
    "novou verzi ručně.";

// What the platform is asked for, in order: "release" (the single-instance guard), "start", "end 0", and
// "reclaim" (the guard taken back).
using Calls = std::vector<std::string>;

// The running program as these tests see it: a file in a temporary folder. Starting it anew and ending this
// process are recorded, not done; the program's own test restarts the real one. A start fails with
// `start_failure` when set, after `on_start` has run.
class RecordingProgramHost final : public lib::update::ProgramHost {
public:
    RecordingProgramHost(std::filesystem::path program, std::shared_ptr<Calls> calls)
        : program_(std::move(program)), calls_(std::move(calls)) {}
    std::expected<std::filesystem::path, std::string> program_file() const override { return program_; }
    std::expected<void, std::string> start_program() override {
        calls_->push_back("start");
        started_on = std::this_thread::get_id();
        if (on_start) on_start();
        if (start_failure) return std::unexpected(*start_failure);
        return {};
    }
    void end_process(int code) override { calls_->push_back("end " + std::to_string(code)); }

    std::optional<std::string> start_failure;
    std::function<void()> on_start;
    std::thread::id started_on;

private:
    std::filesystem::path program_;
    std::shared_ptr<Calls> calls_;
};

class RecordingGuard final : public lib::instance::InstanceListener {
public:
    explicit RecordingGuard(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}
    void listen(std::function<void(lib::instance::Handover)>) override {}
    void release() override { calls_->push_back("release"); }
    std::expected<void, std::string> reclaim() override {
        calls_->push_back("reclaim");
        return {};
    }

private:
    std::shared_ptr<Calls> calls_;
};

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string package_of(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) % 251);
    return bytes;
}

// The names in `folder`, sorted.
std::vector<std::string> entries_of(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

mode_t file_mode(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

struct InstallFixture : update_fixture::UpdateFixture {
    std::filesystem::path folder = app.dir / "bin";
    std::filesystem::path program = folder / "norvexia-recorder";
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    std::shared_ptr<RecordingProgramHost> host = std::make_shared<RecordingProgramHost>(program, calls);

    InstallFixture() {
        std::filesystem::create_directories(folder);
        std::ofstream(program, std::ios::binary) << kOldProgram;
        ::chmod(program.c_str(), 0751);
        app.shell->state().manage(std::shared_ptr<lib::update::ProgramHost>(host));
        app.shell->state().manage(std::shared_ptr<lib::instance::InstanceListener>(std::make_shared<RecordingGuard>(calls)));
        EXPECT_TRUE(app.shell->start().has_value());
    }

    void check() { ASSERT_TRUE(lib::update::check_update(*app.shell, Force::No).update.has_value()); }

    // Installs as the command does, off the main thread, while this thread runs the main thread's tasks (the
    // restart among them) until the installation answers.
    std::expected<void, std::string> install(const lib::update::DownloadLimits& limits = {}) {
        auto installing = std::async(std::launch::async, [&] { return lib::update::install_update(*app.shell, limits); });
        while (installing.wait_for(2ms) != std::future_status::ready) app.shell->drain();
        app.shell->drain();
        return installing.get();
    }

    // The manifest offers 0.1.6 with this signature text for the package served.
    void offer(const std::string& signature, Reply package) {
        releases.script("GET", "/latest.json", {Reply::json(200, manifest("0.1.6", package_url(), signature))});
        releases.script("GET", "/releases/norvexia-recorder", {package});
    }
    static Reply package_reply(const std::string& bytes) {
        Reply r;
        r.body = bytes;
        r.content_type = "application/octet-stream";
        return r;
    }

    std::vector<std::string> progress_events() const {
        std::vector<std::string> out;
        for (const auto& [event, payload] : app.shell->emitted()) {
            if (event == "update-progress") out.push_back(payload.dump());
        }
        return out;
    }
    // Nothing but the program itself in its folder: no new file left behind.
    std::vector<std::string> folder_entries() const { return entries_of(folder); }
    std::optional<lib::update::Update> pending() {
        std::lock_guard lock(app.state->pending_update_mutex);
        return app.state->pending_update;
    }

    // A paired program whose uploader is sending a recording when the installation asks it to stop. The
    // server holds that request: once the stop has been asked for, and after a moment in which a restart that
    // waited for the uploader on the main thread would have begun that wait, it has the main thread run
    // `while_stopping` and answers only when that has run. `uploaders_started` counts the uploaders started
    // again.
    void start_busy_uploader(std::function<void()> while_stopping) {
        app.server.script("GET", "/api/recordings/srv-1",
                          {Reply::json(200, R"({"id":"srv-1","status":"done","title":"Porada","web_url":"https://n.test/m/1"})")});
        app.pair("tok");
        recorder_core::uploader::UploaderConfig pace;
        pace.idle_wait = 50ms;
        auto start = [this, pace] {
            return recorder_core::uploader::start_uploader(pace, app.state->db, app.state->api,
                                                           lib::events::make_event_sink(*app.shell));
        };
        auto first = start();
        ASSERT_TRUE(first);
        app.state->uploader.emplace(std::move(*first));
        app.state->start_uploader = [this, start] {
            ++uploaders_started;
            return start();
        };
        auto stop = app.state->uploader->stop_flag();
        auto sending = std::make_shared<std::promise<void>>();
        auto sent = sending->get_future();
        auto answered = std::make_shared<std::atomic<bool>>(false);
        busy_answered = answered;
        app.server.handle("POST", "/api/recordings", [this, stop, sending, while_stopping, answered](
                                                         const testsupport::RecordedRequest&) {
            sending->set_value();
            stop->wait_for(30s);
            std::this_thread::sleep_for(200ms);
            auto ran = std::make_shared<std::promise<void>>();
            auto done = ran->get_future();
            app.shell->run_on_main([while_stopping, ran] {
                while_stopping();
                ran->set_value();
            });
            done.wait_for(10s);
            answered->store(true);
            return Reply::json(201, R"({"id":"srv-1","status":"queued"})");
        });
        testsupport::seed_queued_recording(*app.state->db, app.dir / "data", "r1");
        ASSERT_EQ(sent.wait_for(20s), std::future_status::ready) << "the uploader sends the recording";
    }

    std::atomic<int> uploaders_started = 0;
    std::shared_ptr<std::atomic<bool>> busy_answered;

    // An uploader (the one started again after a failed restart among them) reports to the shell, and a held
    // request waits for the main thread: both end, with the main thread's tasks run, before the shell goes.
    ~InstallFixture() {
        std::optional<recorder_core::uploader::UploaderHandle> uploader;
        {
            std::lock_guard lock(app.state->uploader_mutex);
            if (app.state->uploader) uploader.emplace(std::move(*app.state->uploader));
            app.state->uploader.reset();
        }
        if (uploader) uploader->stop_flag()->raise();
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (((busy_answered && !busy_answered->load()) || (uploader && !uploader->done_flag()->load())) &&
               std::chrono::steady_clock::now() < deadline) {
            app.shell->drain();
            std::this_thread::sleep_for(2ms);
        }
    }
};

TEST(UpdateInstall, AVerifiedPackageReplacesTheProgramAndTheProgramRestarts) {
    InstallFixture f;
    const std::string package = package_of(600'000);
    f.publish("0.1.6", package);
    f.check();
    ASSERT_TRUE(f.app.shell->window("main")->show().has_value());
    testsupport::LogCapture logs;

    const auto installed = f.install();

    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(read_file(f.program), package);
    EXPECT_EQ(file_mode(f.program), 0751u) << "the program keeps its mode bits";
    EXPECT_EQ(f.folder_entries(), std::vector<std::string>{"norvexia-recorder"});
    EXPECT_TRUE(f.app.state->update_installing.load()) << "recordings stay refused until the new program runs";
    EXPECT_EQ(logs.messages("norvexia_recorder_lib::update", spdlog::level::info),
              (std::vector<std::string>{"instaluji aktualizaci 0.1.6 z " + f.package_url() + " (verze teď: 0.1.5)",
                                        "aktualizace 0.1.6 stažena — ověřuji podpis",
                                        "aktualizace 0.1.6 nainstalována — restartuji do nové verze"}));

    // Progress: every 262144 bytes at least, and once at the end.
    const auto events = f.progress_events();
    ASSERT_GE(events.size(), 3u);
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto payload = nlohmann::json::parse(events[i]);
        EXPECT_EQ(payload["total"], 600'000);
        const std::uint64_t downloaded = payload["downloaded"];
        if (i + 1 < events.size()) {
            EXPECT_GE(downloaded - previous, 262'144u) << events[i];
        }
        previous = downloaded;
    }
    EXPECT_EQ(events.back(), R"({"downloaded":600000,"total":600000})");

    EXPECT_EQ(f.host->started_on, std::this_thread::get_id()) << "the restart runs on the main thread";
    EXPECT_EQ(*f.calls, (Calls{"release", "start", "end 0"}));
    EXPECT_FALSE(f.app.shell->window("main")->is_visible());
}

TEST(UpdateInstall, AChunkedDownloadReportsItsProgressWithoutATotal) {
    InstallFixture f;
    const std::string package = package_of(600'000);
    f.publish("0.1.6", package);
    Reply chunked = InstallFixture::package_reply(package);
    chunked.chunked = true;
    f.releases.script("GET", "/releases/norvexia-recorder", {chunked});
    f.check();

    ASSERT_TRUE(f.install().has_value());

    const auto events = f.progress_events();
    ASSERT_EQ(events.size(), 2u) << "600000 bytes: two steps of 262144, nothing at the unannounced end";
    for (const auto& e : events) EXPECT_EQ(nlohmann::json::parse(e)["total"], nullptr) << e;
    EXPECT_EQ(read_file(f.program), package);
}

TEST(UpdateInstall, ARedirectToWhereThePackageLivesIsFollowed) {
    InstallFixture f;
    const std::string package = package_of(5000);
    Reply moved = Reply::json(302, "moved");
    moved.with_header("Location", "/storage/norvexia-recorder-0.1.6");
    f.offer(f.key.sign(package, "version=0.1.6"), moved);
    f.releases.script("GET", "/storage/norvexia-recorder-0.1.6", {InstallFixture::package_reply(package)});
    f.check();

    ASSERT_TRUE(f.install().has_value());

    EXPECT_EQ(read_file(f.program), package);
    EXPECT_EQ(f.progress_events(), std::vector<std::string>{R"({"downloaded":5000,"total":5000})"})
        << "the redirect's own body is no part of the package";
}

TEST(UpdateInstall, ProgressEventsAreThinnedToAStepAndTheAnnouncedEnd) {
    struct Case {
        const char* name;
        std::vector<std::size_t> chunks;
        std::optional<std::uint64_t> total;
        std::vector<UpdateProgress> events;
    };
    const std::vector<Case> cases = {
        {"500000 in 100000s", {100'000, 100'000, 100'000, 100'000, 100'000}, 500'000, {{300'000, 500'000}, {500'000, 500'000}}},
        {"500000 in 100000s, no total", {100'000, 100'000, 100'000, 100'000, 100'000}, std::nullopt, {{300'000, std::nullopt}}},
        {"shorter than a step", {1000, 2000}, 3000, {{3000, 3000}}},
        {"shorter than a step, no total", {1000, 2000}, std::nullopt, {}},
        {"one chunk of a MiB", {1'048'576}, 1'048'576, {{1'048'576, 1'048'576}}},
        {"exactly a step", {262'143, 1}, std::nullopt, {{262'144, std::nullopt}}},
    };
    for (const auto& c : cases) {
        lib::update::ProgressCounter counter;
        std::vector<std::string> got;
        for (auto n : c.chunks) {
            if (auto due = counter.chunk(n, c.total)) got.push_back(lib::update::update_progress_json(*due).dump());
        }
        std::vector<std::string> want;
        for (const auto& e : c.events) want.push_back(lib::update::update_progress_json(e).dump());
        EXPECT_EQ(got, want) << c.name;
    }
}

TEST(UpdateInstall, RefusalsComeInTheirOrderAndOnlyTheFirstKeepsTheFlag) {
    InstallFixture f;
    f.publish("0.1.6", package_of(1000));

    // Nothing pending yet.
    EXPECT_EQ(lib::update::install_update(*f.app.shell).error(), "Není co instalovat — nejdřív zkontroluj aktualizace.");
    EXPECT_FALSE(f.app.state->update_installing.load());
    f.check();

    // A recording open, then paused: refused, and the flag is clear again so the user can go on recording.
    auto id = lib::actions::start(*f.app.state, std::nullopt);
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_EQ(lib::update::install_update(*f.app.shell).error(), kRecordingText);
    ASSERT_TRUE(lib::actions::pause(*f.app.state).has_value());
    EXPECT_EQ(lib::update::install_update(*f.app.shell).error(), kRecordingText);
    EXPECT_FALSE(f.app.state->update_installing.load());

    // Quitting is tested before the recorder.
    f.app.state->quitting.store(true);
    EXPECT_EQ(lib::update::install_update(*f.app.shell).error(), "Aplikace se ukončuje.");
    EXPECT_FALSE(f.app.state->update_installing.load());
    f.app.state->quitting.store(false);
    ASSERT_TRUE(lib::actions::stop(*f.app.state).has_value());

    // Another thread holding the recorder counts as busy, whatever the recorder's state.
    {
        std::promise<void> held, release;
        std::thread holder([&] {
            std::lock_guard lock(f.app.state->recorder_mutex);
            held.set_value();
            release.get_future().wait();
        });
        held.get_future().wait();
        EXPECT_EQ(lib::update::install_update(*f.app.shell).error(), kRecordingText);
        release.set_value();
        holder.join();
    }

    // An installation under way: refused, and its flag stays set.
    f.app.state->update_installing.store(true);
    EXPECT_EQ(lib::update::install_update(*f.app.shell).error(), "Aktualizace se právě instaluje.");
    EXPECT_TRUE(f.app.state->update_installing.load());

    EXPECT_EQ(f.releases.count("GET", "/releases/norvexia-recorder"), 0u);
    EXPECT_EQ(read_file(f.program), kOldProgram);
}

TEST(UpdateInstall, APackageThatFailsItsChecksIsNeverInstalled) {
    const std::string package = package_of(300'000);
    std::string flipped = package;
    flipped[150'000] ^= 0x20;
    testsupport::TempDir other_keys;
    const auto other = testsupport::MinisignKey::generate(other_keys.path(), "other");

    struct Case {
        const char* name;
        // The signature text of the manifest and the package served, made with the fixture's key.
        std::function<std::pair<std::string, Reply>(InstallFixture&)> release;
        std::string text;
        lib::update::DownloadLimits limits = {};
    };
    auto signed_as = [&](InstallFixture& f, const std::string& comment) { return f.key.sign(package, comment); };
    const std::vector<Case> cases = {
        {"a flipped byte",
         [&](InstallFixture& f) { return std::pair(signed_as(f, "version=0.1.6"), InstallFixture::package_reply(flipped)); },
         kSignatureText},
        {"an edited trusted comment",
         [&](InstallFixture& f) {
             std::string sig = signed_as(f, "version=0.1.5");
             sig.replace(sig.find("version=0.1.5"), 13, "version=0.1.6");
             return std::pair(sig, InstallFixture::package_reply(package));
         },
         kSignatureText},
        {"another key",
         [&](InstallFixture&) { return std::pair(other.sign(package, "version=0.1.6"), InstallFixture::package_reply(package)); },
         kSignatureText},
        {"a missing signature", [&](InstallFixture&) { return std::pair(std::string(), InstallFixture::package_reply(package)); },
         kSignatureText},
        {"an older release offered as 0.1.6",
         [&](InstallFixture& f) { return std::pair(signed_as(f, "version=0.1.4"), InstallFixture::package_reply(package)); },
         kSignatureText},
        {"no version in the trusted comment",
         [&](InstallFixture& f) { return std::pair(signed_as(f, "timestamp:1"), InstallFixture::package_reply(package)); },
         kSignatureText},
        {"a 404",
         [&](InstallFixture& f) { return std::pair(signed_as(f, "version=0.1.6"), Reply::json(404, "")); },
         "Aktualizaci se nepodařilo stáhnout: the download was answered with status 404"},
        {"a stalled download",
         [&](InstallFixture& f) {
             Reply r = InstallFixture::package_reply(package);
             r.fault = Reply::Fault::StallMidBody;
             r.stall = 60s;
             return std::pair(signed_as(f, "version=0.1.6"), r);
         },
         "Aktualizaci se nepodařilo stáhnout: nothing was received for 1 s", {1s, 512ULL << 20}},
        {"an oversize announcement",
         [&](InstallFixture& f) { return std::pair(signed_as(f, "version=0.1.6"), InstallFixture::package_reply(package)); },
         "Aktualizaci se nepodařilo stáhnout: the package is announced with 300000 bytes, more than 299999",
         {30s, 299'999}},
        {"an oversize package that was not announced",
         [&](InstallFixture& f) {
             Reply r = InstallFixture::package_reply(package);
             r.chunked = true;
             return std::pair(signed_as(f, "version=0.1.6"), r);
         },
         "Aktualizaci se nepodařilo stáhnout: the package is larger than 299999 bytes", {30s, 299'999}},
    };
    for (const auto& c : cases) {
        InstallFixture f;
        auto [signature, reply] = c.release(f);
        f.offer(signature, reply);
        f.check();
        testsupport::LogCapture logs;

        const auto installed = lib::update::install_update(*f.app.shell, c.limits);

        ASSERT_FALSE(installed.has_value()) << c.name;
        EXPECT_EQ(installed.error(), c.text) << c.name;
        EXPECT_EQ(read_file(f.program), kOldProgram) << c.name;
        EXPECT_EQ(f.folder_entries(), std::vector<std::string>{"norvexia-recorder"}) << c.name;
        EXPECT_FALSE(f.app.state->update_installing.load()) << c.name;
        EXPECT_EQ(f.pending()->version, "0.1.6") << c.name << ": the update stays pending";
        const auto errors = logs.messages("norvexia_recorder_lib::update", spdlog::level::err);
        ASSERT_EQ(errors.size(), 1u) << c.name;
        EXPECT_TRUE(errors[0].starts_with("aktualizaci 0.1.6 nelze nainstalovat: ")) << errors[0];
        f.app.shell->drain();
        EXPECT_TRUE(f.calls->empty()) << c.name << ": no restart";
    }
}

TEST(UpdateInstall, AStalledDownloadRefusesRecordingsUntilItFails) {
    InstallFixture f;
    const std::string package = package_of(300'000);
    Reply stalled = InstallFixture::package_reply(package);
    stalled.fault = Reply::Fault::StallMidBody;
    stalled.stall = 60s;
    f.offer(f.key.sign(package, "version=0.1.6"), stalled);
    f.check();

    auto install = std::async(std::launch::async, [&] { return lib::update::install_update(*f.app.shell, {2s, 512ULL << 20}); });
    ASSERT_TRUE(f.releases.wait_for_requests(2, 10s)) << "manifest, package";
    EXPECT_EQ(lib::actions::start(*f.app.state, std::nullopt).error(),
              "Právě se instaluje aktualizace — nahrávání půjde spustit po restartu.");
    EXPECT_EQ(install.get().error(), "Aktualizaci se nepodařilo stáhnout: nothing was received for 2 s");
    EXPECT_TRUE(lib::actions::start(*f.app.state, std::nullopt).has_value());
}

TEST(UpdateInstall, AFailedInstallationIsDownloadedAnewFromZero) {
    InstallFixture f;
    const std::string package = package_of(300'000);
    Reply cut = InstallFixture::package_reply(package);
    cut.fault = Reply::Fault::CutMidBody;
    f.offer(f.key.sign(package, "version=0.1.6"), cut);
    f.check();
    const auto failed = lib::update::install_update(*f.app.shell);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("Aktualizaci se nepodařilo stáhnout: ")) << failed.error();
    f.releases.script("GET", "/releases/norvexia-recorder", {InstallFixture::package_reply(package)});
    const auto before = f.progress_events().size();

    ASSERT_TRUE(f.install().has_value());

    EXPECT_EQ(f.releases.count("GET", "/latest.json"), 1u) << "no new check needed";
    const auto events = f.progress_events();
    ASSERT_GT(events.size(), before);
    for (std::size_t i = before; i < events.size(); ++i) {
        EXPECT_LE(nlohmann::json::parse(events[i])["downloaded"], 300'000) << "counted from 0 again: " << events[i];
    }
    EXPECT_EQ(events.back(), R"({"downloaded":300000,"total":300000})");
    EXPECT_EQ(read_file(f.program), package);
}

TEST(UpdateInstall, AProgramThatCannotBeWrittenIsNamedWithHowToInstallByHand) {
    InstallFixture f;
    const std::string package = package_of(1000);
    f.publish("0.1.6", package);
    f.check();
    std::filesystem::permissions(f.app.dir.path(), std::filesystem::perms(0755));
    std::filesystem::permissions(f.folder, std::filesystem::perms(0555));

    // Root may write anywhere: the installation then runs in a child that has given up root.
    std::string text;
    if (::geteuid() != 0) {
        text = lib::update::install_update(*f.app.shell).error();
    } else {
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_fds[0]);
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
            const auto installed = lib::update::install_update(*f.app.shell);
            const std::string out = installed ? std::string("installed") : installed.error();
            (void)!::write(pipe_fds[1], out.data(), out.size());
            ::_exit(0);
        }
        ::close(pipe_fds[1]);
        char buffer[1024];
        ssize_t n = 0;
        while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        ::close(pipe_fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::filesystem::permissions(f.folder, std::filesystem::perms(0755));

    EXPECT_EQ(text, "Aplikaci nelze přepsat — na to jsou potřeba práva správce. Stáhni novou verzi ručně a jako správce "
                    "jí nahraď soubor " + f.program.string() + ".");
    EXPECT_EQ(read_file(f.program), kOldProgram);
}

TEST(UpdateInstall, AMissingProgramFileIsAnInstallationFailure) {
    InstallFixture f;
    f.publish("0.1.6", package_of(1000));
    f.check();
    std::filesystem::remove(f.program);
    EXPECT_EQ(lib::update::install_update(*f.app.shell).error(),
              "Aktualizaci se nepodařilo nainstalovat: " + f.program.string() + ": No such file or directory");
    EXPECT_FALSE(f.app.state->update_installing.load());
}

TEST(UpdateInstall, AShutdownDuringTheDownloadLeavesTheRestartToTheNextStart) {
    InstallFixture f;
    const std::string package = package_of(1000);
    f.publish("0.1.6", package);
    f.check();
    f.releases.handle("GET", "/releases/", [&](const testsupport::RecordedRequest&) {
        f.app.state->quitting.store(true);
        return InstallFixture::package_reply(package);
    });
    f.releases.script("GET", "/releases/norvexia-recorder", {});

    const auto installed = lib::update::install_update(*f.app.shell);

    EXPECT_EQ(installed.error(), kRestartFailedText);
    EXPECT_EQ(read_file(f.program), package);
    EXPECT_EQ(f.folder_entries(), std::vector<std::string>{"norvexia-recorder"});
    EXPECT_TRUE(f.app.state->update_installing.load());
    EXPECT_EQ(lib::update::install_update(*f.app.shell).error(), "Aktualizace se právě instaluje.");
    f.app.shell->drain();
    EXPECT_TRUE(f.calls->empty());
}

// The new program cannot be started (a package this computer cannot execute): the previous program is put
// back in its place, bytes and mode as they were, and the running one takes its instance back, sends
// recordings again, shows its window and tells the user that this version goes on.
TEST(UpdateInstall, ARestartThatCannotStartTheNewProgramPutsThePreviousOneBackAndGoesOn) {
    InstallFixture f;
    testsupport::script_publishing_server(f.app.server);
    f.app.pair("tok");
    recorder_core::uploader::UploaderConfig pace;
    pace.idle_wait = 50ms;
    f.app.state->start_uploader = [&f, pace] {
        return recorder_core::uploader::start_uploader(pace, f.app.state->db, f.app.state->api,
                                                       lib::events::make_event_sink(*f.app.shell));
    };
    {
        auto first = f.app.state->start_uploader();
        ASSERT_TRUE(first);
        f.app.state->uploader.emplace(std::move(*first));
    }
    const auto first_done = f.app.state->uploader->done_flag();
    const std::string package = "\x7f" "ELF for another machine";
    // Queued while the old uploader has stopped and no new program runs: only an uploader started again sends
    // it. The new program is in place while it is being started.
    f.host->on_start = [&] {
        EXPECT_TRUE(first_done->load()) << "the uploader stopped before the new program was started";
        EXPECT_EQ(read_file(f.program), package);
        testsupport::seed_queued_recording(*f.app.state->db, f.app.dir / "data", "r1");
    };
    f.host->start_failure = f.program.string() + ": Exec format error";
    f.publish("0.1.6", package);
    f.check();
    ASSERT_TRUE(f.app.shell->window("main")->show().has_value());
    testsupport::LogCapture logs;

    const auto installed = f.install();

    ASSERT_FALSE(installed.has_value()) << "the page is told";
    EXPECT_EQ(installed.error(), kNotStartedText);
    EXPECT_EQ(*f.calls, (Calls{"release", "start", "reclaim"})) << "the process goes on";
    EXPECT_EQ(read_file(f.program), kOldProgram) << "the next start runs this version";
    EXPECT_EQ(file_mode(f.program), 0751u);
    EXPECT_EQ(f.folder_entries(), std::vector<std::string>{"norvexia-recorder"});
    EXPECT_TRUE(f.app.shell->window("main")->is_visible());
    EXPECT_EQ(logs.messages("norvexia_recorder_lib::update", spdlog::level::err),
              std::vector<std::string>{"restart po aktualizaci selhal: " + f.program.string() + ": Exec format error"});
    const auto shown = f.app.notifier->shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().second, kNotStartedText);
    // Nothing is being installed any more: a recording may start.
    EXPECT_FALSE(f.app.state->update_installing.load());

    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (f.app.server.count("POST", "/api/recordings") == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(f.app.server.count("POST", "/api/recordings"), 1u) << "the uploader runs again";
    EXPECT_TRUE(lib::actions::start(*f.app.state, std::nullopt).has_value());
    ASSERT_TRUE(lib::actions::stop(*f.app.state).has_value());
}

// The uploader that the installation stops may take seconds to end its request; the main thread serves the
// program meanwhile and the restart follows once the uploader has ended.
TEST(UpdateInstall, TheMainThreadRunsWhileTheUploaderStopsForTheRestart) {
    InstallFixture f;
    f.publish("0.1.6", package_of(1000));
    f.check();
    f.start_busy_uploader([&f] { f.calls->push_back("main thread"); });

    ASSERT_TRUE(f.install().has_value());

    EXPECT_EQ(*f.calls, (Calls{"main thread", "release", "start", "end 0"}));
}

// A quit chosen while the restart is under way ends the program: the window is not shown again and no uploader
// is started again, whether the quit comes while the uploader stops or while the new program is being started.
TEST(UpdateInstall, AQuitDuringTheRestartIsHonoured) {
    const std::string package = "\x7f" "ELF for another machine";
    struct Case {
        const char* name;
        bool quit_while_uploader_stops;
        Calls calls;
        std::string program;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"while the uploader stops", true, {}, package, kRestartFailedText},
        {"while the new program is started", false, {"release", "start", "reclaim"}, kOldProgram, kNotStartedText},
    };
    for (const auto& c : cases) {
        InstallFixture f;
        f.publish("0.1.6", package);
        f.check();
        auto quit = [&f] { f.app.state->quitting.store(true); };
        f.start_busy_uploader(c.quit_while_uploader_stops ? std::function<void()>(quit) : [] {});
        if (!c.quit_while_uploader_stops) f.host->on_start = quit;
        f.host->start_failure = f.program.string() + ": Exec format error";

        const auto installed = f.install();

        ASSERT_FALSE(installed.has_value()) << c.name;
        EXPECT_EQ(installed.error(), c.text) << c.name;
        EXPECT_EQ(*f.calls, c.calls) << c.name;
        EXPECT_EQ(read_file(f.program), c.program) << c.name;
        EXPECT_EQ(f.folder_entries(), std::vector<std::string>{"norvexia-recorder"}) << c.name;
        const auto& window = static_cast<lib::shell::FakeWindow&>(*f.app.shell->window("main"));
        EXPECT_FALSE(window.is_visible()) << c.name;
        EXPECT_EQ(std::count(window.calls().begin(), window.calls().end(), "show"), 0) << c.name;
        EXPECT_EQ(f.uploaders_started.load(), 0) << c.name;
        EXPECT_TRUE(f.app.notifier->shown().empty()) << c.name;
    }
}

// However the program ends while it writes the new file (here the file size limit kills it mid-write), no
// file of the installation is left beside the program, and the program is the old one.
TEST(UpdateInstall, AProgramThatEndsWhileWritingTheNewFileLeavesNothingBesideIt) {
    InstallFixture f;
    const std::string package = package_of(1 << 20);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit no_core{0, 0};
        const rlimit small{64 << 10, 64 << 10};
        if (::setrlimit(RLIMIT_CORE, &no_core) != 0 || ::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(2);
        (void)lib::update::replace_program(std::span(reinterpret_cast<const std::uint8_t*>(package.data()),
                                                     package.size()),
                                           f.program);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;

    EXPECT_EQ(f.folder_entries(), std::vector<std::string>{"norvexia-recorder"});
    EXPECT_EQ(read_file(f.program), kOldProgram);

    // And a whole write still replaces the program.
    ASSERT_TRUE(lib::update::replace_program(
        std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size()), f.program));
    EXPECT_EQ(read_file(f.program), package);
    EXPECT_EQ(f.folder_entries(), std::vector<std::string>{"norvexia-recorder"});
}

// The program that an installation replaced is kept until the new one has started: put back, it is the same
// file at the same path, whatever became of the installed one; let go, only the installed one is left. A
// second name left behind by an installation that ended before its restart is taken over.
TEST(UpdateInstall, ThePreviousProgramIsKeptUntilItIsPutBackOrLetGo) {
    const std::string package = package_of(70'000);
    enum class Then { Restore, Discard, Drop };
    struct Case {
        const char* name;
        Then then;
        bool left_behind;
        std::string program;
    };
    const std::vector<Case> cases = {
        {"put back", Then::Restore, false, kOldProgram},
        {"put back over a name left behind", Then::Restore, true, kOldProgram},
        {"let go", Then::Discard, false, package},
        {"dropped", Then::Drop, false, package},
        {"dropped over a name left behind", Then::Drop, true, package},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        const auto program = dir / "norvexia-recorder";
        std::ofstream(program, std::ios::binary) << kOldProgram;
        ::chmod(program.c_str(), 0751);
        if (c.left_behind) std::ofstream(dir / ".norvexia-recorder.previous", std::ios::binary) << "an older program";
        {
            auto previous = lib::update::replace_program(bytes_of(package), program);
            ASSERT_TRUE(previous.has_value()) << c.name << ": " << previous.error().description;
            EXPECT_EQ(read_file(program), package) << c.name << ": the new program is in place while it starts";
            ::chmod(program.c_str(), 0700);
            if (c.then == Then::Restore) {
                const auto restored = previous->restore();
                EXPECT_TRUE(restored.has_value()) << c.name << ": " << restored.error().description;
            } else if (c.then == Then::Discard) {
                previous->discard();
            }
        }
        EXPECT_EQ(read_file(program), c.program) << c.name;
        EXPECT_EQ(file_mode(program), c.then == Then::Restore ? 0751u : 0700u) << c.name;
        EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"norvexia-recorder"}) << c.name;
    }
}

// The previous program is never lost: when it cannot be kept nothing is installed, and when it cannot be put
// back it stays under its second name (here the program's path has become a folder meanwhile).
TEST(UpdateInstall, ThePreviousProgramSurvivesWhenItCannotBeKeptOrPutBack) {
    const std::string package = package_of(1000);
    {
        testsupport::TempDir dir;
        const auto program = dir / "norvexia-recorder";
        std::ofstream(program, std::ios::binary) << kOldProgram;
        std::filesystem::create_directories(dir / ".norvexia-recorder.previous" / "in the way");

        const auto previous = lib::update::replace_program(bytes_of(package), program);

        ASSERT_FALSE(previous.has_value());
        EXPECT_EQ(previous.error().description,
                  (dir / ".norvexia-recorder.previous").string() + ": Is a directory");
        EXPECT_EQ(read_file(program), kOldProgram);
        EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{".norvexia-recorder.previous", "norvexia-recorder"}));
    }
    {
        testsupport::TempDir dir;
        const auto program = dir / "norvexia-recorder";
        std::ofstream(program, std::ios::binary) << kOldProgram;
        {
            auto previous = lib::update::replace_program(bytes_of(package), program);
            ASSERT_TRUE(previous.has_value()) << previous.error().description;
            std::filesystem::remove(program);
            std::filesystem::create_directories(program / "in the way");

            const auto restored = previous->restore();

            ASSERT_FALSE(restored.has_value());
            EXPECT_EQ(restored.error().description, (dir / ".norvexia-recorder.previous").string() + ": Is a directory");
        }
        EXPECT_EQ(read_file(dir / ".norvexia-recorder.previous"), kOldProgram) << "the only copy is not removed";
    }
}

}  // namespace
