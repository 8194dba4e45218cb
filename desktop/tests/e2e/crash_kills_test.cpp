#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "recorder/segments.hpp"
#include "recorder_rig.hpp"

// The program is killed with SIGKILL at a random moment of a recording's life, again and again in one
// HOME, and started again each time: every recording must come back from its segments, reach the server
// exactly once, and keep its sound up to less than a second before the kill.
//
// NORVEXIA_E2E_KILLS (default 10) and NORVEXIA_E2E_SEED (default 17) set the number of kills and the seed
// of their moments; NORVEXIA_E2E_REPORT names a file that gets one line per kill (scripts/crash-soak).

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Program;
using e2e::Rig;

enum class Moment { InSegment, AtSegmentBoundary, WhileStopping, DuringUpload };

const char* moment_name(Moment m) {
    switch (m) {
        case Moment::InSegment: return "in-segment";
        case Moment::AtSegmentBoundary: return "segment-boundary";
        case Moment::WhileStopping: return "stopping";
        case Moment::DuringUpload: return "upload";
    }
    return "?";
}

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// When the file was created, in Unix milliseconds, where the file system keeps that.
std::optional<std::int64_t> birth_ms(const fs::path& file) {
    struct statx stx {};
    if (statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME, &stx) != 0 || !(stx.stx_mask & STATX_BTIME)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(stx.stx_btime.tv_sec) * 1000 + stx.stx_btime.tv_nsec / 1'000'000;
}

struct Kill {
    int index = 0;
    Moment moment = Moment::InSegment;
    std::string rec_id;
    std::int64_t killed_at_ms = 0;
    // Where the sound should reach: the kill, or the stop when the user stopped first.
    std::int64_t sound_until_ms = 0;
    // Segment files the kill left, by index, with their creation times.
    std::map<int, std::optional<std::int64_t>> segments;
    // Lengths of the segments the program closed itself (a pause), from its log.
    std::int64_t closed_segments_ms = 0;
    std::string row_state_after_kill;
    // Filled once it is recovered.
    std::optional<double> gap_ms;
    double seconds = 0;
};

class CrashKills : public testing::Test {
protected:
    double uniform(double from, double to) { return std::uniform_real_distribution<double>(from, to)(random_); }
    void sleep_s(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

    // Starts a recording from the tray and gives its id once its first segment file exists.
    std::string start_recording(Program& program) {
        EXPECT_TRUE(program.click_tray("Nahrát teď")) << program.log();
        const std::string id = program.wait_for_started_recording();
        if (id.empty()) {
            ADD_FAILURE() << "no recording started\n" << program.log();
            return {};
        }
        const auto first = recorder_core::recorder::segment_path(rig.data(), id, 0, "ogg");
        EXPECT_TRUE(testsupport::wait_until([&] { return fs::exists(first); }, 60s)) << program.log();
        return id;
    }

    void drive(Program& program, Kill& kill) {
        switch (kill.moment) {
            case Moment::InSegment: {
                kill.rec_id = start_recording(program);
                sleep_s(uniform(0.3, 4.0));
                break;
            }
            case Moment::AtSegmentBoundary: {
                kill.rec_id = start_recording(program);
                sleep_s(uniform(1.0, 2.5));
                ASSERT_TRUE(program.click_tray("Pauza")) << program.log();
                sleep_s(uniform(0.2, 1.0));
                ASSERT_TRUE(program.click_tray("Pokračovat")) << program.log();
                const auto second = recorder_core::recorder::segment_path(rig.data(), kill.rec_id, 1, "ogg");
                ASSERT_TRUE(testsupport::wait_until([&] { return fs::exists(second); }, 60s)) << program.log();
                sleep_s(uniform(0.0, 0.3));
                break;
            }
            case Moment::WhileStopping: {
                kill.rec_id = start_recording(program);
                sleep_s(uniform(1.0, 4.0));
                kill.sound_until_ms = e2e::unix_ms();
                ASSERT_TRUE(program.click_tray("Zastavit nahrávání")) << program.log();
                sleep_s(uniform(0.0, 0.2));
                break;
            }
            case Moment::DuringUpload: {
                kill.rec_id = start_recording(program);
                // The server keeps the upload and answers late, so the kill may come before or after it
                // stored the meeting but always before the program learnt of it.
                rig.server().hold_upload(kill.rec_id, 4s);
                sleep_s(uniform(0.5, 1.5));
                ASSERT_TRUE(program.click_tray("Zastavit nahrávání")) << program.log();
                ASSERT_TRUE(testsupport::wait_until(
                    [&] { return rig.server().upload_requests(kill.rec_id) > 0; }, 90s))
                    << program.log();
                sleep_s(uniform(0.0, 1.0));
                break;
            }
        }
    }

    void record_what_the_kill_left(const Program& program, Kill& kill) {
        if (kill.sound_until_ms == 0) kill.sound_until_ms = kill.killed_at_ms;
        const auto folder = recorder_core::recorder::segment_folder(rig.data(), kill.rec_id);
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            std::smatch m;
            const std::string name = entry.path().filename().string();
            if (std::regex_match(name, m, std::regex("seg-([0-9]{3})\\.ogg"))) {
                kill.segments[std::stoi(m[1])] = birth_ms(entry.path());
            }
        }
        const std::string log = program.log();
        // The segments before the last one that the kill left; the last one runs from its creation on.
        const int last = kill.segments.empty() ? 0 : kill.segments.rbegin()->first;
        const std::regex closed("segment " + folder.string() + "/seg-([0-9]{3})\\.ogg uzavřen: ([0-9]+) ms");
        for (auto it = std::sregex_iterator(log.begin(), log.end(), closed); it != std::sregex_iterator(); ++it) {
            if (std::stoi((*it)[1]) < last) kill.closed_segments_ms += std::stoll((*it)[2]);
        }
        if (auto row = rig.row(kill.rec_id)) kill.row_state_after_kill = row->state;
    }

    // After the restart: the killed recording is back in the queue (or further), never lost or failed.
    bool expect_recovered(const Kill& kill, Program& program) {
        std::string state;
        const bool back = testsupport::wait_until(
            [&] {
                auto row = rig.row(kill.rec_id);
                state = row ? row->state : "(no row)";
                return state == "queued" || state == "uploading" || state == "uploaded" || state == "published";
            },
            90s);
        EXPECT_TRUE(back) << "kill " << kill.index << " (" << moment_name(kill.moment) << "): recording "
                          << kill.rec_id << " is " << state << "\n"
                          << program.log();
        return back;
    }

    // The sound of the recovered file against the kill.
    void measure(Kill& kill) {
        auto row = rig.row(kill.rec_id);
        ASSERT_TRUE(row && row->file_path) << kill.rec_id;
        const auto audio = e2e::check_audio(*row->file_path);
        ASSERT_TRUE(audio.decoded) << *row->file_path;
        kill.seconds = audio.seconds;
        if (kill.moment == Moment::DuringUpload) return;  // stopped by the user long before the kill
        std::int64_t sound_end = 0;
        if (!kill.segments.empty() && kill.segments.rbegin()->second) {
            // The last segment started when its file was created and runs for what is left of the file.
            const auto last_start = *kill.segments.rbegin()->second;
            sound_end = last_start + static_cast<std::int64_t>(audio.seconds * 1000) - kill.closed_segments_ms;
        } else {
            // No segment left (the stop had finished) or no creation times here: from the recording's start,
            // which is earlier than its first sound, so the gap is if anything overstated.
            sound_end = row->started_at_ms + static_cast<std::int64_t>(audio.seconds * 1000);
            if (kill.moment == Moment::AtSegmentBoundary) sound_end = 0;  // the pause cannot be told apart
        }
        if (sound_end > 0) kill.gap_ms = static_cast<double>(kill.sound_until_ms - sound_end);
    }

    Rig rig;
    std::mt19937 random_{static_cast<std::mt19937::result_type>(env_int("NORVEXIA_E2E_SEED", 17))};
};

TEST_F(CrashKills, EveryRecordingKilledAtARandomMomentIsRecoveredAndReachesTheServerOnce) {
    const int kills = env_int("NORVEXIA_E2E_KILLS", 10);
    std::ofstream report;
    if (const char* path = std::getenv("NORVEXIA_E2E_REPORT")) report.open(path);
    rig.pair();
    std::vector<Kill> done;
    for (int i = 0; i <= kills; ++i) {
        Program program(rig, "run-" + std::to_string(i));
        if (i > 0 && expect_recovered(done.back(), program)) {
            // Measured as soon as it is back, so that a long run that fails later still has its figures.
            auto& kill = done.back();
            measure(kill);
            const std::string line = "recovered " + std::to_string(kill.index) + " " + moment_name(kill.moment) +
                                     " state-at-kill=" + kill.row_state_after_kill +
                                     " seconds=" + std::to_string(kill.seconds) + " gap_ms=" +
                                     (kill.gap_ms ? std::to_string(static_cast<long>(*kill.gap_ms)) : "-");
            std::cout << line << std::endl;
            if (report) report << line << std::endl;
        }
        if (i == kills) {
            // The last start: everything reaches the server.
            for (const auto& k : done) {
                std::string state;
                EXPECT_TRUE(testsupport::wait_until(
                    [&] {
                        auto row = rig.row(k.rec_id);
                        state = row ? row->state : "(no row)";
                        return state == "uploaded" || state == "published";
                    },
                    120s))
                    << k.rec_id << " is " << state << "\n"
                    << program.log();
            }
            EXPECT_EQ(program.terminate(), 0) << program.err();
            break;
        }
        Kill kill;
        kill.index = i;
        kill.moment = static_cast<Moment>(i % 4);
        drive(program, kill);
        ASSERT_FALSE(kill.rec_id.empty());
        ASSERT_TRUE(program.alive()) << program.err();
        kill.killed_at_ms = e2e::unix_ms();
        program.kill_now();
        record_what_the_kill_left(program, kill);
        done.push_back(kill);
        if (HasFatalFailure()) return;
    }

    // Each recording is one meeting on the server, made of the very bytes recovered here.
    const auto meetings = rig.server().meetings();
    EXPECT_EQ(meetings.size(), done.size());
    double worst_gap = -1e9;
    for (auto& kill : done) {
        std::size_t copies = 0;
        const e2e::Meeting* meeting = nullptr;
        for (const auto& m : meetings) {
            if (m.client_id == kill.rec_id) {
                ++copies;
                meeting = &m;
            }
        }
        EXPECT_EQ(copies, 1u) << kill.rec_id << " (" << moment_name(kill.moment) << ")";
        measure(kill);
        auto row = rig.row(kill.rec_id);
        ASSERT_TRUE(row.has_value());
        if (meeting && row->file_path) {
            EXPECT_EQ(meeting->audio_fnv1a, e2e::file_fnv1a(*row->file_path)) << kill.rec_id;
            EXPECT_EQ(row->server_id, meeting->server_id);
        }
        if (kill.gap_ms) {
            EXPECT_LE(*kill.gap_ms, 1000.0) << "kill " << kill.index << " (" << moment_name(kill.moment)
                                            << "): the sound ends " << *kill.gap_ms << " ms before the kill";
            worst_gap = std::max(worst_gap, *kill.gap_ms);
        }
        const std::string line = "kill " + std::to_string(kill.index) + " " + moment_name(kill.moment) +
                                 " state-at-kill=" + kill.row_state_after_kill +
                                 " segments=" + std::to_string(kill.segments.size()) +
                                 " seconds=" + std::to_string(kill.seconds) +
                                 " gap_ms=" + (kill.gap_ms ? std::to_string(static_cast<long>(*kill.gap_ms)) : "-") +
                                 " uploads_sent=" + std::to_string(rig.server().upload_requests(kill.rec_id)) +
                                 " meetings=" + std::to_string(copies) + " final=" + row->state;
        std::cout << line << std::endl;
        if (report) report << line << std::endl;
    }
    std::cout << "worst gap " << worst_gap << " ms over " << done.size() << " kills\n";
}

}  // namespace
