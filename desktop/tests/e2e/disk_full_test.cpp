#include <gtest/gtest.h>

#include <fstream>

#include "recorder_rig.hpp"

// The data folder is a small file system of its own, and it runs full in the middle of a recording.

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Takes every free byte of the file system at `file`'s folder; gives how many it got.
std::uintmax_t fill(const fs::path& file) {
    std::ofstream out(file, std::ios::binary);
    const std::string block(64 * 1024, '\0');
    std::uintmax_t written = 0;
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        out.flush();
        if (!out) break;
        written += block.size();
    }
    out.close();
    // The last partial block: fill what a whole one no longer fits into.
    for (std::ofstream tail(file, std::ios::binary | std::ios::app); tail.put('\0') && tail.flush();) ++written;
    return written;
}

bool notified(const std::string& text) {
    for (const auto& n : tray_test::close_and_list_notifications()) {
        if (n.body.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(DiskFull, ARecordingThatRunsOutOfDiskKeepsWhatItWroteTellsTheUserAndIsUploadedOnceSpaceIsBack) {
    e2e::Rig rig;
    std::string why;
    if (!rig.mount_small_data_folder(8 << 20, why)) GTEST_SKIP() << why;
    rig.pair();
    e2e::Program program(rig, "disk-full");
    ASSERT_TRUE(program.click_tray("Nahrát teď")) << program.log();
    const std::string id = program.wait_for_started_recording();
    ASSERT_FALSE(id.empty()) << program.log();
    std::this_thread::sleep_for(4s);

    const auto filler = rig.data() / "filler";
    const auto full_at = e2e::unix_ms();
    fill(filler);
    ASSERT_TRUE(program.wait_for_log("nahrávací vrstva ztratila otevřený segment")) << program.log();
    EXPECT_TRUE(testsupport::wait_until([] { return notified("místo na disku"); }, 60s))
        << program.log();
    // Still answering, and still trying to go on.
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(program.alive()) << program.err();
    EXPECT_FALSE(program.tray_labels().empty());

    fs::remove(filler);
    ASSERT_TRUE(program.wait_for_log("nahrávání po probuzení pokračuje")) << program.log();
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(program.click_tray("Zastavit nahrávání")) << program.log();
    std::string state;
    ASSERT_TRUE(testsupport::wait_until(
        [&] {
            auto row = rig.row(id);
            state = row ? row->state : "(no row)";
            return state == "uploaded" || state == "published";
        },
        120s))
        << state << "\n"
        << program.log();

    const auto row = rig.row(id);
    ASSERT_TRUE(row && row->file_path);
    const auto audio = e2e::check_audio(*row->file_path);
    ASSERT_TRUE(audio.decoded);
    // The sound from before the disk ran full is all there: from the start to the fill, less the last page
    // that could not be written (under a second), plus what came after the space was back.
    EXPECT_GE(audio.seconds * 1000, static_cast<double>(full_at - row->started_at_ms) - 1000.0);
    EXPECT_GT(audio.microphone_level, 0.25);
    const auto meetings = rig.server().meetings();
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings[0].client_id, id);
    EXPECT_EQ(meetings[0].audio_fnv1a, e2e::file_fnv1a(*row->file_path));
    EXPECT_EQ(program.terminate(), 0) << program.err();
}

}  // namespace
