#include "commands/test_recording.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "capture/audio_session.hpp"
#include "commands/arguments.hpp"
#include "commands/json_null.hpp"
#include "errors/user_message.hpp"
#include "recorder/finalize.hpp"
#include "token/device_token_store.hpp"

namespace norvexia_recorder_lib::commands {

namespace {

using namespace std::chrono_literals;

constexpr auto kLevelInterval = 100ms;

// Clears the one-test flag when the test's work ends, or is dropped unrun.
class RunningTest {
public:
    explicit RunningTest(std::shared_ptr<CommandContext> context) : context_(std::move(context)) {}
    RunningTest(const RunningTest&) = delete;
    RunningTest& operator=(const RunningTest&) = delete;
    ~RunningTest() { context_->test_recording_running.store(false); }

private:
    std::shared_ptr<CommandContext> context_;
};

struct TestInput {
    std::string state_text;
    std::optional<std::string> sink_problem;
    std::filesystem::path data_dir;
    std::uint64_t seconds = kDefaultTestSeconds;
};

// Fills `bytes` from the start of the file; a file that ends sooner is an error.
std::expected<void, std::error_code> read_whole(const std::filesystem::path& file, std::vector<std::uint8_t>& bytes) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), std::fclose);
    if (!in) return std::unexpected(std::error_code(errno, std::generic_category()));
    if (std::fread(bytes.data(), 1, bytes.size(), in.get()) != bytes.size()) {
        if (std::ferror(in.get())) return std::unexpected(std::error_code(errno, std::generic_category()));
        return std::unexpected(std::make_error_code(std::errc::io_error));
    }
    return {};
}

std::string session_error(const recorder_core::PlatformError& error) {
    return errors::user_message(recorder_core::CoreError(error));
}

Reply record_test(state::AppState& state, const CommandContext& context, const TestInput& input) {
    if (input.state_text != "idle") return std::unexpected(std::string("Nejdřív zastav probíhající nahrávání."));
    if (input.sink_problem) return std::unexpected(*input.sink_problem);

    auto backend = context.new_capture_backend(state);
    if (!backend) return std::unexpected(backend.error());
    std::filesystem::path file;
    std::optional<std::string> problem;
    float mic_peak = std::numeric_limits<float>::lowest();
    float system_peak = std::numeric_limits<float>::lowest();
    {
        // The session and its capture live only in this block: nothing of them runs after it.
        recorder_audio::capture::AudioSession session(std::move(*backend));
        file = input.data_dir / "test" / ("zkouska." + session.format()->extension());
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        if (auto started = session.start_segment(file); !started) return std::unexpected(session_error(started.error()));

        const auto deadline = context.clock->now() + std::chrono::seconds(input.seconds);
        while (context.clock->now() < deadline) {
            context.clock->sleep_for(kLevelInterval);
            const auto levels = session.levels();
            // A reading that is not a number leaves its peak as it is.
            if (levels.mic_db > mic_peak) mic_peak = levels.mic_db;
            if (levels.system_db > system_peak) system_peak = levels.system_db;
        }
        problem = session.problem();
        if (auto finished = session.finish_segment(); !finished) return std::unexpected(session_error(finished.error()));
    }

    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return std::unexpected(fmt::format("Zkušební soubor nelze přečíst: {}", ec.message()));
    auto url = test_audio_data_url(file);
    if (!url) return std::unexpected(url.error());

    nlohmann::ordered_json reply;
    reply["file_path"] = recorder_core::recorder::path_text(file);
    reply["file_size"] = static_cast<std::uint64_t>(size);
    reply["duration_ms"] = input.seconds * 1000;
    reply["audio_url"] = std::move(*url);
    reply["mic_peak_db"] = mic_peak;
    reply["system_peak_db"] = system_peak;
    const auto privacy =
        state.capture_platform ? state.capture_platform->privacy : recorder_capture_windows::PrivacyModel::ConsentStore;
    reply["warning"] = or_null(test_verdict(problem, mic_peak, system_peak, privacy));
    return reply_text(reply);
}

}  // namespace

std::uint64_t test_seconds(std::optional<std::uint64_t> requested) {
    if (!requested) return kDefaultTestSeconds;
    return std::clamp<std::uint64_t>(*requested, 1, kMaxTestSeconds);
}

std::optional<std::string> test_verdict(const std::optional<std::string>& problem, float mic_peak_db,
                                        float system_peak_db, recorder_capture_windows::PrivacyModel privacy) {
    if (problem) return problem;
    const bool permissions = privacy == recorder_capture_windows::PrivacyModel::ConsentStore;
    const bool mic_silent = !(mic_peak_db > -60.0f);
    const bool system_silent = !(system_peak_db > -60.0f);
    if (mic_silent && system_silent) {
        if (permissions) return "Ze zkušební nahrávky nic neslyším — zkontroluj oprávnění mikrofonu.";
        return "Ze zkušební nahrávky nic neslyším — zkontroluj v nastavení zvuku, že je vybraný a zapnutý správný "
               "mikrofon.";
    }
    if (mic_silent) return "Z mikrofonu nic nepřišlo — zkontroluj, že není vypnutý.";
    if (system_silent) {
        if (!permissions) return "Zvuk systému je ticho — pusť si při zkoušce něco nahlas.";
        return "Zvuk systému je ticho — pusť si při zkoušce něco nahlas, nebo zkontroluj oprávnění „Pouze nahrávání "
               "zvuku systému“.";
    }
    return std::nullopt;
}

const char* audio_mime_type(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    const auto dot = name.rfind('.');
    // No dot, a name that only begins with one, and ".." have no extension.
    if (dot == std::string::npos || dot == 0 || name == "..") return "audio/wav";
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (extension == "ogg" || extension == "opus") return "audio/ogg";
    if (extension == "mp3") return "audio/mpeg";
    if (extension == "m4a" || extension == "mp4" || extension == "aac") return "audio/mp4";
    return "audio/wav";
}

std::expected<std::string, std::string> test_audio_data_url(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return std::unexpected(fmt::format("Zkušební nahrávku nelze přečíst: {}", ec.message()));
    if (size == 0) return std::unexpected(std::string("Zkušební nahrávka je prázdná."));
    if (size > kMaxTestFileBytes) return std::unexpected(std::string("Zkušební nahrávka je příliš velká na přehrání."));

    std::vector<std::uint8_t> bytes(size);
    if (auto read = read_whole(file, bytes); !read) {
        return std::unexpected(fmt::format("Zkušební nahrávku nelze přečíst: {}", read.error().message()));
    }
    return fmt::format("data:{};base64,{}", audio_mime_type(file), token::to_base64(bytes));
}

std::expected<Work, std::string> test_recording(const Call& call) {
    auto seconds = optional_uint64(call, "seconds");
    if (!seconds) return std::unexpected(seconds.error());
    auto state = required_state(call);
    if (!state) return std::unexpected(state.error());
    auto& s = **state;
    if (s.update_installing.load()) {
        return std::unexpected(std::string("Právě se instaluje aktualizace — zkus to po restartu."));
    }
    if (call.context->test_recording_running.exchange(true)) {
        return std::unexpected(std::string("Zkušební nahrávka už běží."));
    }
    auto running = std::make_shared<RunningTest>(call.context);
    const auto status = s.status_snapshot();
    TestInput input{status.state_text, status.sink_warning, s.data_dir, test_seconds(*seconds)};
    return [state = *state, context = call.context, input = std::move(input), running = std::move(running)]() -> Reply {
        return record_test(*state, *context, input);
    };
}

}  // namespace norvexia_recorder_lib::commands
