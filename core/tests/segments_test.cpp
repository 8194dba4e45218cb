#include <gtest/gtest.h>

#include <fstream>

#include "recorder/segments.hpp"
#include "testsupport/temp_dir.hpp"

namespace recorder_core::recorder {
namespace {

std::vector<std::string> names(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.filename().string());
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
    EXPECT_TRUE(list_segments(dir / "missing", "ogg").empty());
}

TEST(SegmentsTest, ForeignAudioFiles) {
    testsupport::TempDir dir;
    EXPECT_FALSE(has_foreign_segments(dir.path()));
    touch(dir / "notes.txt");
    EXPECT_FALSE(has_foreign_segments(dir.path()));
    touch(dir / "seg-000.M4A");
    EXPECT_TRUE(has_foreign_segments(dir.path()));
    EXPECT_FALSE(has_foreign_segments(dir / "missing"));
}

}  // namespace
}  // namespace recorder_core::recorder
