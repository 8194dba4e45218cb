#include <gtest/gtest.h>

#include "tray/tray_view.hpp"

namespace tray = norvexia_recorder_lib::tray;
using norvexia_recorder_lib::state::UiStatus;
using tray::TrayIconKind;

namespace {

struct ElapsedCase {
    std::int64_t ms;
    const char* text;
};

TEST(TrayElapsedText, MinutesBelowAnHourHoursFromThenOn) {
    const ElapsedCase cases[] = {
        {0, "00:00"},
        {999, "00:00"},
        {59'999, "00:59"},
        {60'000, "01:00"},
        {754'321, "12:34"},
        {3'599'999, "59:59"},
        {3'600'000, "1:00:00"},
        {3'661'000, "1:01:01"},
        {36'000'000, "10:00:00"},
        {-1, "00:00"},
        {-3'600'000, "00:00"},
        {INT64_MIN, "00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tray::elapsed_text(c.ms), c.text) << c.ms;
    }
}

UiStatus status(std::string state, std::int64_t elapsed = 0) {
    UiStatus s;
    s.state_text = std::move(state);
    s.elapsed_ms = elapsed;
    return s;
}

UiStatus with(UiStatus s, bool uploading, bool problem, bool quitting = false) {
    s.uploading = uploading;
    s.problem = problem;
    s.quitting = quitting;
    return s;
}

struct StatusCase {
    const char* name;
    UiStatus status;
    bool paired;
    const char* text;
};

TEST(TrayStatusText, FirstMatchingRuleWins) {
    const StatusCase cases[] = {
        {"quitting beats everything", with(status("recording", 5000), true, true, true), false,
         "Ukončuji — dokončuji nahrávku…"},
        {"unpaired beats recording", status("recording", 5000), false, "Nespárováno — připoj k Norvexia"},
        {"paused", with(status("paused", 65'000), true, true), true, "Pozastaveno 01:05"},
        {"encoding beats problem", with(status("encoding"), true, true), true, "Zpracovávám nahrávku…"},
        {"recording beats problem", with(status("recording", 3'600'000), false, true), true, "Nahrávám 1:00:00"},
        {"problem beats uploading", with(status("idle"), true, true), true, "Chyba — otevři okno aplikace"},
        {"ready", status("idle"), true, "Připraveno"},
        {"uploading", with(status("idle"), true, false), true, "Nahrávám na server…"},
        {"unknown state reads as idle", status("starting"), true, "Připraveno"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tray::tray_status_text(c.status, c.paired), c.text) << c.name;
    }
}

struct ViewCase {
    const char* name;
    UiStatus status;
    bool paired;
    const char* text;
    std::string_view start_stop;
    std::string_view pause_resume;
    bool pause_enabled;
    TrayIconKind icon;
};

TEST(TrayView, ItemsAndIconFollowTheStateWithTheirOwnPrecedence) {
    const ViewCase cases[] = {
        {"idle", status("idle"), true, "Připraveno", "Nahrát teď", "Pauza", false, TrayIconKind::Idle},
        {"recording", status("recording", 1000), true, "Nahrávám 00:01", "Zastavit nahrávání", "Pauza", true,
         TrayIconKind::Recording},
        {"paused", status("paused", 2000), true, "Pozastaveno 00:02", "Zastavit nahrávání", "Pokračovat", true,
         TrayIconKind::Paused},
        {"recording while not paired", status("recording", 1000), false, "Nespárováno — připoj k Norvexia",
         "Zastavit nahrávání", "Pauza", true, TrayIconKind::Recording},
        {"idle while not paired", status("idle"), false, "Nespárováno — připoj k Norvexia", "Nahrát teď", "Pauza",
         false, TrayIconKind::Attention},
        {"encoding with a problem: line shows the state, icon the problem", with(status("encoding"), false, true),
         true, "Zpracovávám nahrávku…", "Nahrát teď", "Pauza", false, TrayIconKind::Attention},
        {"encoding", status("encoding"), true, "Zpracovávám nahrávku…", "Nahrát teď", "Pauza", false,
         TrayIconKind::Busy},
        {"idle, uploading and a problem", with(status("idle"), true, true), true, "Chyba — otevři okno aplikace",
         "Nahrát teď", "Pauza", false, TrayIconKind::Attention},
        {"idle, uploading", with(status("idle"), true, false), true, "Nahrávám na server…", "Nahrát teď", "Pauza",
         false, TrayIconKind::Busy},
        {"quitting while recording", with(status("recording", 1000), false, false, true), true,
         "Ukončuji — dokončuji nahrávku…", "Zastavit nahrávání", "Pauza", true, TrayIconKind::Recording},
        {"recording with a problem keeps the recording icon", with(status("recording"), false, true), true,
         "Nahrávám 00:00", "Zastavit nahrávání", "Pauza", true, TrayIconKind::Recording},
    };
    for (const auto& c : cases) {
        for (bool autostart : {false, true}) {
            const auto view = tray::compute_tray_view({c.status, c.paired, autostart});
            EXPECT_EQ(view.status_text, c.text) << c.name;
            EXPECT_EQ(view.start_stop_text, c.start_stop) << c.name;
            EXPECT_EQ(view.pause_resume_text, c.pause_resume) << c.name;
            EXPECT_EQ(view.pause_resume_enabled, c.pause_enabled) << c.name;
            EXPECT_EQ(view.icon, c.icon) << c.name;
            EXPECT_EQ(view.autostart_checked, autostart) << c.name;
        }
    }
}

}  // namespace
