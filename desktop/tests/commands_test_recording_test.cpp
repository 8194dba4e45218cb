#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include "capture_fakes.hpp"
#include "command_fixture.hpp"
#include "commands/test_recording.hpp"
#include "support/file_size_limit.hpp"
#include "support/ogg_file.hpp"
#include "support/test_capture_backend.hpp"

namespace {

using namespace command_fixture;
namespace fs = std::filesystem;

constexpr double kMicHz = 1000.0;
constexpr double kSystemHz = 440.0;

// How many capture backends the test recordings have made, and how many of them still exist.
struct CaptureCount {
    std::atomic<int> made{0};
    std::atomic<int> alive{0};
};

// The audio tests' tone capture, counted while it exists.
class CountedCapture final : public recorder_audio::capture::CaptureBackend {
public:
    CountedCapture(const audio_test::BackendConfig& config, std::shared_ptr<CaptureCount> count)
        : inner_(config, recorder_core::system_clock()), count_(std::move(count)) {
        ++count_->made;
        ++count_->alive;
    }
    ~CountedCapture() override { --count_->alive; }

    std::expected<recorder_audio::capture::CaptureStarted, std::string> start() override { return inner_.start(); }
    void stop() override { inner_.stop(); }
    std::optional<std::string> problem() const override { return inner_.problem(); }
    std::optional<std::string> lost() const override { return inner_.lost(); }

private:
    audio_test::TestCaptureBackend inner_;
    std::shared_ptr<CaptureCount> count_;
};

audio_test::BackendConfig tones() {
    audio_test::BackendConfig config;
    config.microphone = {48000, audio_test::SampleType::F32, 1, kMicHz, 0.5};
    config.system = audio_test::SourceSpec{48000, audio_test::SampleType::F32, 2, kSystemHz, 0.5};
    return config;
}

// Time that passes only by the loop's sleeps, each of which takes a twentieth of its length in real time:
// a minute's test is over in three seconds, and its number of sleeps is exact.
class QuickClock final : public recorder_core::Clock {
public:
    explicit QuickClock(int slowdown = 20) : slowdown_(slowdown) {}
    Instant now() const override { return start_ + std::chrono::nanoseconds(slept_.load()); }
    WallTime wall_now() const override { return std::chrono::system_clock::now(); }
    void sleep_for(std::chrono::nanoseconds d) const override {
        std::this_thread::sleep_for(d / slowdown_);
        ++sleeps_;
        slept_ += d.count();
    }
    int sleeps() const { return sleeps_.load(); }

private:
    int slowdown_;
    Instant start_ = std::chrono::steady_clock::now();
    mutable std::atomic<std::int64_t> slept_{0};
    mutable std::atomic<int> sleeps_{0};
};

// The real clock, whose sleeps wait until the test opens the gate.
class GateClock final : public recorder_core::Clock {
public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
    WallTime wall_now() const override { return std::chrono::system_clock::now(); }
    void sleep_for(std::chrono::nanoseconds d) const override {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        lock.unlock();
        std::this_thread::sleep_for(d);
    }
    bool wait_for_sleep() const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return waiting_ > 0; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int waiting_ = 0;
    bool open_ = false;
};

// The process's threads: kernel thread id and name.
std::map<pid_t, std::string> process_threads() {
    std::map<pid_t, std::string> out;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        out.emplace(std::stoi(entry.path().filename().string()), name);
    }
    return out;
}

// The threads that run before a test. One thread is started and joined first: ThreadSanitizer starts a
// background thread of its own together with the program's first thread, which would otherwise look like a
// thread the test left behind.
std::map<pid_t, std::string> threads_before_test() {
    pid_t first = 0;
    std::thread([&] { first = ::gettid(); }).join();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (fs::exists("/proc/self/task/" + std::to_string(first)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    return process_threads();
}

// The threads started since `before` that still run ("id name", comma-separated), after waiting up to 10 s
// for them to end: a joined thread may linger in the listing for a moment.
std::string threads_left_since(const std::map<pid_t, std::string>& before) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        std::string left;
        for (const auto& [id, name] : process_threads()) {
            if (before.contains(id)) continue;
            left += (left.empty() ? "" : ", ") + std::to_string(id) + " " + name;
        }
        if (left.empty() || std::chrono::steady_clock::now() > deadline) return left;
        std::this_thread::sleep_for(10ms);
    }
}

ino_t inode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Standard Base64 with "=" padding, decoded here by hand so that the check does not lean on the encoder.
std::optional<std::string> decode_base64(std::string_view text) {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t group = 0;
        int padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            std::uint32_t value = 0;
            if (c == '=' && i + 4 == text.size() && j >= 2) {
                ++padding;
            } else {
                const auto at = alphabet.find(c);
                if (at == std::string_view::npos || padding > 0) return std::nullopt;
                value = static_cast<std::uint32_t>(at);
            }
            group = (group << 6) | value;
        }
        out.push_back(static_cast<char>(group >> 16));
        if (padding < 2) out.push_back(static_cast<char>((group >> 8) & 0xFF));
        if (padding < 1) out.push_back(static_cast<char>(group & 0xFF));
    }
    return out;
}

// The command with the tone capture and the given clock behind it.
struct TestRecordingFixture {
    std::shared_ptr<CaptureCount> count = std::make_shared<CaptureCount>();
    std::shared_ptr<audio_test::BackendConfig> config = std::make_shared<audio_test::BackendConfig>(tones());
    CommandFixture f;

    explicit TestRecordingFixture(std::shared_ptr<const recorder_core::Clock> clock = recorder_core::system_clock())
        : f(options(std::move(clock))) {}

    lib::commands::DispatcherOptions options(std::shared_ptr<const recorder_core::Clock> clock) {
        lib::commands::DispatcherOptions o;
        o.clock = std::move(clock);
        o.new_capture_backend = [count = count, config = config](lib::state::AppState&)
            -> std::expected<std::unique_ptr<recorder_audio::capture::CaptureBackend>, std::string> {
            return std::make_unique<CountedCapture>(*config, count);
        };
        return o;
    }

    fs::path test_file() { return f.state().data_dir / "test" / "zkouska.ogg"; }

    void leave_earlier_test() {
        fs::create_directories(test_file().parent_path());
        std::ofstream(test_file()) << "earlier test";
    }

    void set_status(const std::string& state_text, std::optional<std::string> sink_warning) {
        std::lock_guard lock(f.state().ui_status_mutex);
        f.state().ui_status.state_text = state_text;
        f.state().ui_status.sink_warning = std::move(sink_warning);
    }
};

TEST(TestRecording, RecordsBothSidesIntoTheTestFileAndHandsItBackAsADataUrl) {
    TestRecordingFixture t;
    ASSERT_FALSE(fs::exists(t.test_file().parent_path()));

    auto reply = t.f.call("test_recording", {{"seconds", 1}});
    ASSERT_TRUE(reply.resolved()) << reply;
    const auto value = reply.value();
    std::vector<std::string> keys;
    for (const auto& [key, _] : value.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"file_path", "file_size", "duration_ms", "audio_url", "mic_peak_db",
                                              "system_peak_db", "warning"}));
    EXPECT_EQ(value["file_path"], t.test_file().string());
    EXPECT_EQ(value["file_size"], fs::file_size(t.test_file()));
    EXPECT_EQ(value["duration_ms"], 1000);
    EXPECT_GT(value["mic_peak_db"].get<double>(), -20.0);
    EXPECT_GT(value["system_peak_db"].get<double>(), -20.0);
    EXPECT_LE(value["mic_peak_db"].get<double>(), 0.0);
    EXPECT_TRUE(value["warning"].is_null());

    const std::string url = value["audio_url"];
    const std::string prefix = "data:audio/ogg;base64,";
    ASSERT_EQ(url.substr(0, prefix.size()), prefix);
    EXPECT_EQ(decode_base64(std::string_view(url).substr(prefix.size())), file_bytes(t.test_file()));

    // The microphone is the left channel, the system sound the right one.
    auto decoded = audio_test::decode(t.test_file());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->channels, 2);
    EXPECT_GT(audio_test::tone_level(decoded->left, kMicHz), 10 * audio_test::tone_level(decoded->right, kMicHz));
    EXPECT_GT(audio_test::tone_level(decoded->right, kSystemHz), 10 * audio_test::tone_level(decoded->left, kSystemHz));
    EXPECT_EQ(t.count->alive.load(), 0);

    // The next test replaces the file at the same place.
    fs::resize_file(t.test_file(), 5);
    auto again = t.f.call("test_recording", {{"seconds", 1}});
    ASSERT_TRUE(again.resolved()) << again;
    EXPECT_EQ(again.value()["file_path"], value["file_path"]);
    EXPECT_EQ(file_bytes(t.test_file()).substr(0, 4), "OggS");
    EXPECT_EQ(again.value()["file_size"], fs::file_size(t.test_file()));
}

TEST(TestRecording, LengthIsTenSecondsByDefaultAndWithinOneToSixty) {
    struct Case {
        const char* what;
        nlohmann::json args;
        int seconds;
    };
    const std::vector<Case> cases = {
        {"absent", nlohmann::json::object(), 10},
        {"null", {{"seconds", nullptr}}, 10},
        {"zero", {{"seconds", 0}}, 1},
        {"within", {{"seconds", 3}}, 3},
        {"sixty", {{"seconds", 60}}, 60},
        {"too long", {{"seconds", 600}}, 60},
        {"largest", {{"seconds", std::numeric_limits<std::uint64_t>::max()}}, 60},
    };
    for (const auto& c : cases) {
        auto clock = std::make_shared<QuickClock>();
        TestRecordingFixture t(clock);
        auto reply = t.f.call("test_recording", c.args);
        ASSERT_TRUE(reply.resolved()) << c.what << ": " << reply;
        EXPECT_EQ(reply.value()["duration_ms"], c.seconds * 1000) << c.what;
        // One level reading every 100 ms of the test.
        EXPECT_EQ(clock->sleeps(), c.seconds * 10) << c.what;
    }

    TestRecordingFixture t;
    for (const nlohmann::json& bad : {nlohmann::json(-5), nlohmann::json("10"), nlohmann::json(1.5), nlohmann::json(true)}) {
        EXPECT_EQ(t.f.call("test_recording", {{"seconds", bad}}).error(),
                  "Příkaz test_recording: chybí nebo je chybný argument seconds.")
            << bad;
    }
    EXPECT_EQ(t.count->made.load(), 0);
}

TEST(TestRecording, RefusalsComeInOrderBeforeAnythingIsBuiltOrDeleted) {
    struct Case {
        const char* what;
        bool installing;
        const char* state;
        std::optional<std::string> sink_warning;
        const char* refusal;
    };
    const std::string sink = "Mikrofon přestal posílat zvuk — zkontroluj, jestli je připojený.";
    const std::vector<Case> cases = {
        {"an update before a recording", true, "recording", std::nullopt,
         "Právě se instaluje aktualizace — zkus to po restartu."},
        {"an update while idle", true, "idle", sink, "Právě se instaluje aktualizace — zkus to po restartu."},
        {"recording", false, "recording", sink, "Nejdřív zastav probíhající nahrávání."},
        {"paused", false, "paused", std::nullopt, "Nejdřív zastav probíhající nahrávání."},
        {"still joining", false, "encoding", std::nullopt, "Nejdřív zastav probíhající nahrávání."},
        {"the sink's problem", false, "idle", sink, sink.c_str()},
    };
    for (const auto& c : cases) {
        TestRecordingFixture t;
        t.leave_earlier_test();
        t.f.state().update_installing.store(c.installing);
        t.set_status(c.state, c.sink_warning);
        EXPECT_EQ(t.f.call("test_recording", {{"seconds", 1}}).error(), c.refusal) << c.what;
        EXPECT_EQ(t.count->made.load(), 0) << c.what;
        EXPECT_EQ(file_bytes(t.test_file()), "earlier test") << c.what;
    }
}

TEST(TestRecording, TheVerdictNamesTheSilentSideUnlessTheCaptureReportedAProblem) {
    using lib::commands::test_verdict;
    using Privacy = recorder_capture_windows::PrivacyModel;
    const std::string both = "Ze zkušební nahrávky nic neslyším — zkontroluj oprávnění mikrofonu.";
    const std::string mic = "Z mikrofonu nic nepřišlo — zkontroluj, že není vypnutý.";
    const std::string system =
        "Zvuk systému je ticho — pusť si při zkoušce něco nahlas, nebo zkontroluj oprávnění „Pouze nahrávání zvuku "
        "systému“.";
    const float lowest = std::numeric_limits<float>::lowest();
    struct Case {
        std::optional<std::string> problem;
        float mic;
        float system;
        std::optional<std::string> warning;
    };
    const std::vector<Case> cases = {
        {std::nullopt, -120.0f, -120.0f, both},   {std::nullopt, -60.0f, -60.0f, both},
        {std::nullopt, lowest, lowest, both},     {std::nullopt, -60.0f, -59.9f, mic},
        {std::nullopt, -59.9f, -60.0f, system},   {std::nullopt, -59.9f, -59.9f, std::nullopt},
        {std::nullopt, -3.0f, -120.0f, system},   {"Zvuk systému se nenahrává.", -120.0f, -120.0f, "Zvuk systému se nenahrává."},
        {"Zvuk systému se nenahrává.", -3.0f, -3.0f, "Zvuk systému se nenahrává."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test_verdict(c.problem, c.mic, c.system, Privacy::ConsentStore), c.warning) << c.mic << " " << c.system;
    }

    // A sound server has no permission to check: the advice names what can be set there.
    const std::string server_both =
        "Ze zkušební nahrávky nic neslyším — zkontroluj v nastavení zvuku, že je vybraný a zapnutý správný mikrofon.";
    const std::string server_system = "Zvuk systému je ticho — pusť si při zkoušce něco nahlas.";
    const std::vector<Case> server_cases = {
        {std::nullopt, -120.0f, -120.0f, server_both},
        {std::nullopt, -60.0f, -59.9f, mic},
        {std::nullopt, -59.9f, -60.0f, server_system},
        {std::nullopt, -59.9f, -59.9f, std::nullopt},
        {"Zvuk systému se nenahrává.", -120.0f, -120.0f, "Zvuk systému se nenahrává."},
    };
    for (const auto& c : server_cases) {
        EXPECT_EQ(test_verdict(c.problem, c.mic, c.system, Privacy::SoundServer), c.warning)
            << c.mic << " " << c.system;
    }

    // Through the command: a silent microphone, and a capture problem that goes before the silent system.
    TestRecordingFixture t;
    t.config->microphone.amplitude = 0.0;
    auto quiet = t.f.call("test_recording", {{"seconds", 1}});
    ASSERT_TRUE(quiet.resolved()) << quiet;
    EXPECT_EQ(quiet.value()["warning"], mic);
    EXPECT_NE(quiet.text.find(R"("mic_peak_db":-120.0,)"), std::string::npos) << quiet.text;

    *t.config = tones();
    t.config->system.reset();
    t.config->warning = "Zvuk systému se nenahrává — není žádný výstup.";
    auto warned = t.f.call("test_recording", {{"seconds", 1}});
    ASSERT_TRUE(warned.resolved()) << warned;
    EXPECT_EQ(warned.value()["warning"], "Zvuk systému se nenahrává — není žádný výstup.");
    EXPECT_EQ(warned.value()["system_peak_db"], -120.0);
}

TEST(TestRecording, FailuresOfTheSessionAreTheUsersTextsAndTheEarlierFileIsGone) {
    TestRecordingFixture t;
    t.leave_earlier_test();
    t.config->start_error = "Není žádný vstupní zvukový přístroj — připoj mikrofon nebo headset.";
    EXPECT_EQ(t.f.call("test_recording", {{"seconds", 1}}).error(),
              "Není žádný vstupní zvukový přístroj — připoj mikrofon nebo headset.");
    EXPECT_FALSE(fs::exists(t.test_file()));

    // The test folder cannot be made: a file error of the session.
    *t.config = tones();
    fs::remove_all(t.test_file().parent_path());
    std::ofstream(t.test_file().parent_path()) << "a file where the folder belongs";
    auto blocked = t.f.call("test_recording", {{"seconds", 1}});
    EXPECT_EQ(blocked.error().rfind("Chyba přístupu k souborům: ", 0), 0u) << blocked;
    EXPECT_EQ(t.count->alive.load(), 0);
}

TEST(TestRecording, NoCaptureOrWriterIsLeftAfterAnyOutcome) {
    TestRecordingFixture t;
    const auto baseline = threads_before_test();
    struct Case {
        const char* what;
        std::function<void()> arrange;
        bool resolved;
    };
    const std::vector<Case> cases = {
        {"a finished test", [] {}, true},
        {"a capture that does not start", [&] { t.config->start_error = "Mikrofon nejde otevřít."; }, false},
        {"a folder that cannot be made",
         [&] {
             fs::remove_all(t.test_file().parent_path());
             std::ofstream(t.test_file().parent_path()) << "x";
         },
         false},
    };
    for (const auto& c : cases) {
        *t.config = tones();
        fs::remove_all(t.test_file().parent_path());
        c.arrange();
        auto reply = t.f.call("test_recording", {{"seconds", 1}});
        EXPECT_EQ(reply.resolved(), c.resolved) << c.what << ": " << reply;
        EXPECT_EQ(t.count->alive.load(), 0) << c.what;
        EXPECT_EQ(threads_left_since(baseline), "") << c.what;
    }

    // A segment whose writer fails (the disk is full after the headers) cannot be finished; the session's
    // plain message is the answer.
    *t.config = tones();
    fs::remove_all(t.test_file().parent_path());
    std::optional<Answer> full;
    {
        audio_test::FileSizeLimit limit(200);
        full = t.f.call("test_recording", {{"seconds", 1}});
    }
    EXPECT_EQ(full->error(), "segment se nepodařilo zachránit: stránku nelze uložit: File too large");
    EXPECT_EQ(t.count->alive.load(), 0);
    EXPECT_EQ(threads_left_since(baseline), "");
}

TEST(TestRecording, OnlyOneTestAtATime) {
    auto clock = std::make_shared<GateClock>();
    TestRecordingFixture t(clock);
    auto first = t.f.start("test_recording", {{"seconds", 1}});
    ASSERT_TRUE(clock->wait_for_sleep());
    ASSERT_TRUE(fs::exists(t.test_file()));
    const auto inode_before = inode(t.test_file());

    EXPECT_EQ(t.f.call("test_recording", {{"seconds", 1}}).error(), "Zkušební nahrávka už běží.");
    EXPECT_EQ(t.count->made.load(), 1);
    ASSERT_TRUE(fs::exists(t.test_file()));
    // Still the first test's file, not deleted and made again.
    EXPECT_EQ(inode(t.test_file()), inode_before);

    clock->open();
    auto answer = first.get();
    ASSERT_TRUE(answer.resolved()) << answer;
    EXPECT_EQ(answer.value()["file_size"], fs::file_size(t.test_file()));
    // Once the first one has answered, a refusal of any kind leaves the way free for the next one.
    t.f.state().update_installing.store(true);
    EXPECT_EQ(t.f.call("test_recording", {{"seconds", 1}}).error(),
              "Právě se instaluje aktualizace — zkus to po restartu.");
    t.f.state().update_installing.store(false);
    EXPECT_TRUE(t.f.call("test_recording", {{"seconds", 1}}).resolved());
}

TEST(TestRecording, TheDataUrlTakesTheTypeByExtensionAndRefusesEmptyAndHugeFiles) {
    testsupport::TempDir dir;
    struct TypeCase {
        const char* name;
        const char* mime;
    };
    for (auto c : {TypeCase{"a.ogg", "audio/ogg"}, TypeCase{"a.OPUS", "audio/ogg"}, TypeCase{"a.mp3", "audio/mpeg"},
                   TypeCase{"a.M4a", "audio/mp4"}, TypeCase{"a.mp4", "audio/mp4"}, TypeCase{"a.aac", "audio/mp4"},
                   TypeCase{"a.wav", "audio/wav"}, TypeCase{"a.flac", "audio/wav"}, TypeCase{"zkouska", "audio/wav"},
                   TypeCase{".ogg", "audio/wav"}, TypeCase{"a.tar.ogg", "audio/ogg"}, TypeCase{"a.", "audio/wav"}}) {
        std::ofstream(dir / c.name, std::ios::binary) << std::string("\x00\xff\x10", 3);
        auto url = lib::commands::test_audio_data_url(dir / c.name);
        ASSERT_TRUE(url) << c.name << ": " << url.error();
        EXPECT_EQ(*url, std::string("data:") + c.mime + ";base64,AP8Q") << c.name;
    }
    EXPECT_STREQ(lib::commands::audio_mime_type(dir.path() / ".."), "audio/wav");

    // Four characters for every started group of three bytes.
    for (std::size_t size : {1u, 2u, 3u, 4u}) {
        std::ofstream(dir / "n.ogg", std::ios::binary | std::ios::trunc) << std::string(size, 'x');
        auto url = lib::commands::test_audio_data_url(dir / "n.ogg");
        ASSERT_TRUE(url);
        const std::string body = url->substr(std::string("data:audio/ogg;base64,").size());
        EXPECT_EQ(body.size(), (size + 2) / 3 * 4) << size;
        EXPECT_EQ(decode_base64(body), std::string(size, 'x')) << size;
    }

    struct LimitCase {
        const char* what;
        std::optional<std::uintmax_t> size;
        std::optional<std::string> refusal;
    };
    const std::uintmax_t limit = 32ull * 1024 * 1024;
    const std::vector<LimitCase> limits = {
        {"missing", std::nullopt, "Zkušební nahrávku nelze přečíst: No such file or directory"},
        {"empty", 0, "Zkušební nahrávka je prázdná."},
        {"exactly 32 MiB", limit, std::nullopt},
        {"one byte more", limit + 1, "Zkušební nahrávka je příliš velká na přehrání."},
    };
    for (const auto& c : limits) {
        const auto file = dir / "big.ogg";
        fs::remove(file);
        if (c.size) {
            std::ofstream(file).close();
            fs::resize_file(file, *c.size);
        }
        auto url = lib::commands::test_audio_data_url(file);
        if (c.refusal) {
            EXPECT_EQ(url.error(), *c.refusal) << c.what;
        } else {
            ASSERT_TRUE(url) << c.what;
            EXPECT_EQ(url->size(), std::string("data:audio/ogg;base64,").size() + limit / 3 * 4 + 4) << c.what;
        }
    }
}

TEST(TestRecording, TheProgramsCaptureIsTheSetUpsSoundSystem) {
    CommandFixture f;
    // A sound server that answers but has no microphone: the capture of the test fails the way the set-up's
    // capture would.
    f.state().capture_platform = capture_fakes::platform(std::nullopt);
    EXPECT_EQ(f.call("test_recording", {{"seconds", 1}}).error(),
              "Není žádný vstupní zvukový přístroj — připoj mikrofon nebo headset.");
    // Without a platform the capture layer's own warning is the answer.
    f.state().capture_platform.reset();
    f.state().capture_warning = "Zvukový server není dostupný.";
    EXPECT_EQ(f.call("test_recording", {{"seconds", 1}}).error(), "Zvukový server není dostupný.");
}

}  // namespace
