#include <gtest/gtest.h>

#include "state/auto_mode.hpp"
#include "state/ui_status.hpp"

namespace norvexia_recorder_lib::state {
namespace {

namespace event = recorder_core::recorder::event;
using recorder_core::recorder::RecorderSnapshot;

TEST(AutoModeTest, Parsing) {
    struct Case {
        const char* text;
        std::optional<AutoMode> mode;
    };
    const Case cases[] = {
        {"auto", AutoMode::Auto}, {"ask", AutoMode::Ask}, {"off", AutoMode::Off}, {"  ASK\t", AutoMode::Ask},
        {"Off\n", AutoMode::Off}, {"", std::nullopt},     {"   ", std::nullopt},   {"a sk", std::nullopt},
        {"manual", std::nullopt}, {"autoo", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_auto_mode(c.text), c.mode) << '"' << c.text << '"';
    for (auto mode : {AutoMode::Auto, AutoMode::Ask, AutoMode::Off}) {
        EXPECT_EQ(parse_auto_mode(auto_mode_text(mode)), mode);
    }
}

UiStatus troubled() {
    UiStatus s;
    s.problem = true;
    s.problem_text = "Po probuzení nelze pokračovat";
    s.uploading = true;
    s.elapsed_ms = 99;
    return s;
}

TEST(UiStatusTest, EventEffects) {
    struct Case {
        const char* name;
        recorder_core::recorder::RecorderEvent event;
        UiStatus expected;
    };
    auto with = [](auto change) {
        UiStatus s = troubled();
        change(s);
        return s;
    };
    const std::vector<Case> cases = {
        {"idle keeps the problem", event::StateChanged{RecorderSnapshot{"idle", std::nullopt, 0}},
         with([](UiStatus& s) {
             s.state_text = "idle";
             s.elapsed_ms = 0;
         })},
        {"recording clears it", event::StateChanged{RecorderSnapshot{"recording", "r", 1500}},
         with([](UiStatus& s) {
             s.state_text = "recording";
             s.elapsed_ms = 1500;
             s.problem = false;
             s.problem_text.reset();
         })},
        {"queued changes nothing", event::RecordingQueued{"r"}, troubled()},
        {"upload started", event::UploadStarted{"r"}, troubled()},
        {"uploaded", event::Uploaded{"r", "s"}, with([](UiStatus& s) { s.uploading = false; })},
        {"published", event::Published{"r", "t", "u"}, with([](UiStatus& s) { s.uploading = false; })},
        {"retry", event::UploadRetry{"r", 1, "e"}, with([](UiStatus& s) { s.uploading = false; })},
        {"failed keeps the text", event::UploadFailed{"r", "e"}, with([](UiStatus& s) { s.uploading = false; })},
        {"dropped", event::RecordingDropped{"r", "x"}, with([](UiStatus& s) { s.uploading = false; })},
        {"rekeyed", event::RecordingRekeyed{"a", "b"}, with([](UiStatus& s) { s.uploading = false; })},
        {"unpaired", event::Unpaired{}, troubled()},
    };
    for (const auto& c : cases) {
        UiStatus status = troubled();
        apply_event(status, c.event);
        EXPECT_EQ(status, c.expected) << c.name;
    }

    UiStatus fresh;
    apply_event(fresh, event::UploadStarted{"r"});
    EXPECT_TRUE(fresh.uploading);
    apply_event(fresh, event::UploadFailed{"r", "e"});
    EXPECT_TRUE(fresh.problem);
    EXPECT_FALSE(fresh.problem_text.has_value());
}

TEST(UiStatusTest, WarningPrecedence) {
    UiStatus s;
    const std::optional<std::string> capture = "capture";
    EXPECT_EQ(current_warning(s, std::nullopt), std::nullopt);
    EXPECT_EQ(current_warning(s, capture), "capture");
    s.sink_warning = "sink";
    EXPECT_EQ(current_warning(s, capture), "sink");
    s.problem_text = "problem";
    EXPECT_EQ(current_warning(s, capture), "problem");
}

}  // namespace
}  // namespace norvexia_recorder_lib::state
