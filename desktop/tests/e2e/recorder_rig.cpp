#include "recorder_rig.hpp"

#include <signal.h>
#include <sys/mount.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "support/ogg_file.hpp"
#include "testsupport/wait.hpp"
#include "tray_panel.hpp"

namespace e2e {

namespace fs = std::filesystem;

std::int64_t unix_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

fs::path tone_file(const testsupport::PulseDaemon& sound, double frequency) {
    const auto wav = sound.files() / (std::to_string(static_cast<int>(frequency)) + ".wav");
    // Two minutes; a player that reached the end is started again (Rig::keep_sound_playing).
    if (!fs::exists(wav)) testsupport::write_tone_wav(wav, frequency, 120.0, 48000, 2);
    return wav;
}

tray_test::Child started(std::expected<tray_test::Child, std::string> child) {
    if (!child) throw std::runtime_error(child.error());
    return std::move(*child);
}

}  // namespace

Rig::Rig()
    : desktop_(tray_test::TestDesktop::get()),
      display_(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ""),
      user_(display_),
      server_(http_),
      watcher_(started(desktop_.start_service({"status-notifier-watcher"}, "org.kde.StatusNotifierWatcher"))),
      notifications_(started(desktop_.start_notification_daemon())) {
    user_.set("DBUS_SESSION_BUS_ADDRESS", desktop_.bus_address());
    user_.set("PULSE_SERVER", sound_.server());
    keep_sound_playing();
}

void Rig::keep_sound_playing() {
    const std::pair<fs::path, const char*> sounds[] = {
        {tone_file(sound_, 1000.0), "micfeed"},
        {system_sound_ ? *system_sound_ : tone_file(sound_, 440.0), "speakers"}};
    for (std::size_t i = 0; i < players_.size(); ++i) {
        if (players_[i] && players_[i]->running()) continue;
        players_[i].reset();
        players_[i].emplace(sound_.play(sounds[i].first, sounds[i].second));
    }
}

void Rig::speak_on_system(const std::string& text, double seconds) {
    const auto said = sound_.files() / "voice.wav";
    const auto wav = sound_.files() / "system-voice.wav";
    auto run = [](const std::vector<std::string>& argv) {
        auto result = testsupport::run_command(argv, {});
        if (result.exit_code != 0) throw std::runtime_error(argv[0] + " failed: " + result.output);
        return result.output;
    };
    run({"espeak-ng", "-v", "cs", "-s", "150", "-w", said.string(), text});
    const double once = std::max(0.5, std::atof(run({"soxi", "-D", said.string()}).c_str()));
    const int repeats = static_cast<int>(seconds / once);
    run({"sox", said.string(), "-r", "48000", "-c", "2", wav.string(), "norm", "-3", "repeat",
         std::to_string(repeats)});
    system_sound_ = wav;
    players_[1].reset();
    keep_sound_playing();
}

Rig::~Rig() {
    db_.reset();
    if (testing::Test::HasFailure()) {
        // What a person needs to see why: the program's logs and output, its queue and segment files.
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        const auto kept = fs::current_path() / "e2e-kept" /
                          (std::string(test ? test->name() : "rig") + "-" + std::to_string(getpid()));
        std::error_code ec;
        fs::create_directories(kept, ec);
        for (const char* part : {"data", "state", "config"}) {
            fs::copy(user_.root() / part, kept / part, fs::copy_options::recursive, ec);
        }
        for (const auto& entry : fs::directory_iterator(user_.root(), ec)) {
            const auto ext = entry.path().extension();
            if (ext == ".out" || ext == ".err") fs::copy(entry.path(), kept / entry.path().filename(), ec);
        }
        std::printf("kept for inspection: %s\n", kept.c_str());
    }
    if (mounted_) umount2(data().c_str(), MNT_DETACH);
}

void Rig::pair() {
    const auto paired = user_.pair(db(), http_.base_url(), "e2e-device-token");
    ASSERT_TRUE(paired.has_value()) << paired.error();
}

recorder_core::queue::QueueDb& Rig::db() {
    if (!db_) db_ = user_.queue();
    return *db_;
}

std::optional<recorder_core::queue::Recording> Rig::row(const std::string& id) {
    auto found = db().get_recording(id);
    if (!found) return std::nullopt;
    return *found;
}

bool Rig::mount_small_data_folder(std::uint64_t bytes, std::string& why) {
    fs::create_directories(data());
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (mount("e2e-data", data().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why = std::string("tmpfs cannot be mounted here: ") + std::strerror(errno);
        return false;
    }
    mounted_ = true;
    return true;
}

Program::Program(Rig& rig, const std::string& name, const std::vector<std::string>& args,
                 std::map<std::string, std::string> extra_environment)
    : rig_(rig) {
    rig.keep_sound_playing();
    std::error_code ec;
    log_start_ = fs::file_size(rig.user().log_path(), ec);
    if (ec) log_start_ = 0;
    child_ = rig.user().start(name, args, extra_environment);
}

Program::~Program() {
    if (child_->alive()) kill_now();
}

std::string Program::log() const {
    std::ifstream in(rig_.user().log_path(), std::ios::binary);
    if (!in) return {};
    in.seekg(static_cast<std::streamoff>(log_start_));
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Program::wait_for_log(const std::string& text, std::chrono::milliseconds limit) const {
    return testsupport::wait_until([&] { return logged(text); }, limit);
}

std::string Program::wait_for_started_recording(std::chrono::milliseconds limit) const {
    return program_support::wait_for_started_recording([this] { return log(); }, limit);
}

namespace {

GVariant* bus_call(const std::string& service, const std::string& path, const char* interface, const char* method,
                   GVariant* args, const char* reply_type) {
    return g_dbus_connection_call_sync(tray_test::TestDesktop::get().observer(), service.c_str(), path.c_str(),
                                       interface, method, args, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                       5000, nullptr, nullptr);
}

}  // namespace

std::pair<std::string, std::string> Program::tray_menu() {
    // The watcher may still list the item of a run that was killed: only this run's process counts.
    GVariant* reply = bus_call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                               "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"),
                               "(v)");
    if (reply == nullptr) return {};
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    gsize n = 0;
    const gchar** items = g_variant_get_strv(value, &n);
    std::vector<std::string> names(items, items + n);
    g_free(items);
    g_variant_unref(value);
    g_variant_unref(reply);
    for (const auto& item : names) {
        const std::string service = item.substr(0, item.find('/'));
        GVariant* pid_reply = bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "GetConnectionUnixProcessID", g_variant_new("(s)", service.c_str()), "(u)");
        if (pid_reply == nullptr) continue;
        guint32 owner = 0;
        g_variant_get(pid_reply, "(u)", &owner);
        g_variant_unref(pid_reply);
        if (static_cast<pid_t>(owner) != child_->pid()) continue;
        const std::string path =
            item.find('/') != std::string::npos ? item.substr(item.find('/')) : tray_test::item_path(service);
        if (path.empty()) return {};
        const std::string menu = tray_test::string_property(service, path, "Menu");
        if (menu.empty()) return {};
        return {service, menu};
    }
    return {};
}

std::vector<std::string> Program::tray_labels() {
    std::vector<std::string> labels;
    const auto [service, menu] = tray_menu();
    if (service.empty()) return labels;
    for (const auto& e : tray_test::layout(service, menu)) labels.push_back(e.label);
    return labels;
}

bool Program::click_tray(const std::string& label, std::chrono::milliseconds limit) {
    std::string service, menu;
    int id = -1;
    const bool found = testsupport::wait_until(
        [&] {
            if (!child_->alive()) return false;
            std::tie(service, menu) = tray_menu();
            if (service.empty()) return false;
            for (const auto& e : tray_test::layout(service, menu)) {
                if (e.label == label && e.enabled) {
                    id = e.id;
                    return true;
                }
            }
            return false;
        },
        limit);
    if (!found) return false;
    tray_test::click(service, menu, id);
    return true;
}

void Program::kill_now() {
    child_->signal(SIGKILL);
    child_->wait(30s);
}

std::optional<int> Program::terminate(std::chrono::milliseconds limit) { return child_->terminate(limit); }

AudioCheck check_audio(const fs::path& file) {
    AudioCheck check;
    auto decoded = audio_test::decode(file);
    if (!decoded) return check;
    check.decoded = true;
    check.seconds = decoded->seconds();
    // The middle second, away from a segment's fade-in and from the end a crash cut.
    const double middle = check.seconds / 2;
    const auto from = static_cast<std::size_t>(std::max(0.0, middle - 0.5) * 48000);
    const auto count = std::min<std::size_t>(48000, decoded->left.size() - std::min(from, decoded->left.size()));
    if (count >= 4800) {
        check.microphone_level = audio_test::tone_level(std::span<const float>(decoded->left).subspan(from, count), 1000.0);
        check.system_level = audio_test::tone_level(std::span<const float>(decoded->right).subspan(from, count), 440.0);
    }
    // 20 ms stretches of the right channel, away from the first and the last second.
    constexpr std::size_t stretch = 960;
    std::vector<double> stretch_rms;
    double sum = 0;
    for (std::size_t at = 48000; at + stretch + 48000 <= decoded->right.size(); at += stretch) {
        double s = 0;
        for (std::size_t i = at; i < at + stretch; ++i) s += double(decoded->right[i]) * decoded->right[i];
        sum += s;
        stretch_rms.push_back(std::sqrt(s / stretch));
    }
    if (!stretch_rms.empty()) {
        check.system_rms = std::sqrt(sum / double(stretch_rms.size() * stretch));
        const auto pauses = std::count_if(stretch_rms.begin(), stretch_rms.end(),
                                          [&](double r) { return r < check.system_rms / 10; });
        check.system_pause_share = double(pauses) / double(stretch_rms.size());
    }
    return check;
}

std::uint64_t file_fnv1a(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::uint64_t hash = 14695981039346656037ULL;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            hash ^= static_cast<unsigned char>(buffer[i]);
            hash *= 1099511628211ULL;
        }
    }
    return hash;
}

}  // namespace e2e
