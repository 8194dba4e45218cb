#include <gtest/gtest.h>

#include <fstream>

#include "recorder/segments.hpp"
#include "testsupport/temp_dir.hpp"
#include "unreadable_folder.hpp"

namespace recorder_core::recorder {
namespace {

std::vector<std::string> names(const std::expected<std::vector<std::filesystem::path>, IoError>& paths) {
    EXPECT_TRUE(paths.has_value()) << paths.error().text();
    std::vector<std::string> out;
    for (const auto& p : paths.value_or(std::vector<std::filesystem::path>{})) out.push_back(p.filename().string());
    return out;
}

void touch(const std::filesystem::path& p) { std::ofstream(p) << "x"; }

TEST(SegmentsTest, PathsHaveAtLeastThreeDigits) {
    EXPECT_EQ(segment_path("/d", "id", 0, "ogg"), std::filesystem::path("/d/segments/id/seg-000.ogg"));
    EXPECT_EQ(segment_path("/d", "id", 42, "wav"), std::filesystem::path("/d/segments/id/seg-042.wav"));
    EXPECT_EQ(segment_path("/d", "id", 1000, "ogg"), std::filesystem::path("/d/segments/id/seg-1000.ogg"));
}

TEST(SegmentsTest, ListedInSegmentOrderIgnoringExtensionCase) {
    testsupport::TempDir dir;
    for (const char* name : {"seg-1000.ogg", "seg-999.ogg", "seg-000.OGG", "seg-002.ogg", "seg-001.wav", "notes.txt",
                             ".ogg", "extra.ogg", "seg-010.oggx"}) {
        touch(dir / name);
    }
    EXPECT_EQ(names(list_segments(dir.path(), "ogg")),
              (std::vector<std::string>{"seg-000.OGG", "seg-002.ogg", "seg-999.ogg", "seg-1000.ogg", "extra.ogg"}));
    EXPECT_EQ(names(list_segments(dir.path(), "WAV")), (std::vector<std::string>{"seg-001.wav"}));
    EXPECT_TRUE(names(list_segments(dir / "missing", "ogg")).empty());
}

TEST(SegmentsTest, ForeignAudioFiles) {
    testsupport::TempDir dir;
    EXPECT_EQ(has_foreign_segments(dir.path()), false);
    touch(dir / "notes.txt");
    EXPECT_EQ(has_foreign_segments(dir.path()), false);
    touch(dir / "seg-000.M4A");
    EXPECT_EQ(has_foreign_segments(dir.path()), true);
    EXPECT_EQ(has_foreign_segments(dir / "missing"), false);
}

// An empty answer would read as "no segments here", which the callers take as leave to give up on the
// recording and remove its folder.
TEST(SegmentsTest, AFolderThatCannotBeReadIsAnError) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "locked");
    touch(dir / "locked" / "seg-000.ogg");
    std::ofstream(dir / "file") << "not a folder";
    const auto expect_error = [](const std::filesystem::path& folder, std::errc code) {
        auto listed = list_segments(folder, "ogg");
        ASSERT_FALSE(listed.has_value()) << folder;
        EXPECT_EQ(listed.error().code, code) << folder;
        auto foreign = has_foreign_segments(folder);
        ASSERT_FALSE(foreign.has_value()) << folder;
        EXPECT_EQ(foreign.error().code, code) << folder;
    };
    expect_error(dir / "file", std::errc::not_a_directory);
    testing::UnreadableFolder locked(dir / "locked");
    locked.run([&] { expect_error(dir / "locked", std::errc::permission_denied); });
}

}  // namespace
}  // namespace recorder_core::recorder
