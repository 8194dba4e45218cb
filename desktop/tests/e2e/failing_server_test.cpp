#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "recorder_rig.hpp"

// Twenty recordings against a server that fails half of the upload and status requests: with 503, with
// 429 and a Retry-After, with a stalled answer, with a reset connection, and by storing an upload and then
// dropping the connection before its answer. Each recording must end published, as exactly one meeting.

namespace {

using namespace std::chrono_literals;
using e2e::Fault;
using program_support::started_recordings;

std::size_t count_matches(const std::string& text, const std::regex& re) {
    return static_cast<std::size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), re),
                                                  std::sregex_iterator()));
}

TEST(FailingServer, EveryRecordingIsPublishedExactlyOnceWhenTheServerFailsHalfTheTime) {
    constexpr int kRecordings = 20;
    // Longer than the quickened back-off of the first attempts, so that a retry that ignored it shows.
    constexpr int kRetryAfterS = 4;
    e2e::Rig rig;
    rig.pair();
    rig.server().set_retry_after(kRetryAfterS);
    rig.server().set_stall(2s);
    auto random = std::make_shared<std::pair<std::mutex, std::mt19937>>();
    random->second.seed(20);
    rig.server().set_fault_plan([random](const std::string&, const std::string&) {
        std::lock_guard lock(random->first);
        static constexpr Fault kinds[] = {Fault::ServerError, Fault::TooManyRequests, Fault::Stall, Fault::Reset,
                                          Fault::AcceptedThenDropped};
        if (std::uniform_int_distribution<int>(0, 1)(random->second) == 0) return Fault::None;
        return kinds[std::uniform_int_distribution<int>(0, 4)(random->second)];
    });

    e2e::Program program(rig, "failing-server", {"--minimized"}, {{"NORVEXIA_TEST_UPLOADER_PACE", "fast"}});
    const std::regex queued("nahrávání [0-9a-f-]{36} zastaveno, ve frontě");
    for (std::size_t n = 1; n <= kRecordings; ++n) {
        ASSERT_TRUE(program.click_tray("Nahrát teď")) << program.log();
        ASSERT_TRUE(testsupport::wait_until([&] { return started_recordings(program.log()).size() == n; }, 60s))
            << program.log();
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(program.click_tray("Zastavit nahrávání")) << program.log();
        ASSERT_TRUE(testsupport::wait_until([&] { return count_matches(program.log(), queued) == n; }, 60s))
            << program.log();
    }
    const std::vector<std::string> ids = started_recordings(program.log());
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(kRecordings));

    for (const auto& id : ids) {
        std::string state;
        ASSERT_TRUE(testsupport::wait_until(
            [&] {
                auto row = rig.row(id);
                state = row ? row->state : "(no row: re-keyed or lost)";
                return state == "published";
            },
            240s))
            << id << " is " << state << "\n"
            << program.log();
    }

    const auto meetings = rig.server().meetings();
    EXPECT_EQ(meetings.size(), ids.size());
    for (const auto& id : ids) {
        const auto row = rig.row(id);
        ASSERT_TRUE(row && row->file_path);
        std::size_t copies = 0;
        for (const auto& m : meetings) {
            if (m.client_id != id) continue;
            ++copies;
            EXPECT_EQ(row->server_id, m.server_id) << id;
            EXPECT_EQ(row->web_url, rig.server().web_url(m.server_id)) << id;
            EXPECT_EQ(m.audio_fnv1a, e2e::file_fnv1a(*row->file_path)) << id;
        }
        EXPECT_EQ(copies, 1u) << id;
    }

    // Every kind of failure happened, and a recording refused with 429 was not sent again before the
    // server's Retry-After had passed.
    const auto faults = rig.server().faults();
    for (Fault f : {Fault::ServerError, Fault::TooManyRequests, Fault::Stall, Fault::Reset,
                    Fault::AcceptedThenDropped}) {
        EXPECT_GT(faults.count(f) ? faults.at(f) : 0u, 0u) << e2e::fault_name(f);
    }
    const auto attempts = rig.server().upload_attempts();
    std::size_t refused_then_resent = 0;
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        if (attempts[i].fault != Fault::TooManyRequests) continue;
        for (std::size_t j = i + 1; j < attempts.size(); ++j) {
            if (attempts[j].client_id != attempts[i].client_id) continue;
            // Due times are whole Unix seconds: the retry may come up to a second before the full wait.
            EXPECT_GE(attempts[j].at - attempts[i].at, std::chrono::seconds(kRetryAfterS - 1))
                << attempts[i].client_id;
            ++refused_then_resent;
            break;
        }
    }
    EXPECT_GT(refused_then_resent, 0u);
    std::cout << "upload requests " << attempts.size() << " for " << ids.size() << " recordings; faults:";
    for (const auto& [f, n] : faults) std::cout << " " << e2e::fault_name(f) << "=" << n;
    std::cout << "\n";
    EXPECT_EQ(program.terminate(), 0) << program.err();
}

}  // namespace
