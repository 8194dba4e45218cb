#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "testsupport/log_capture.hpp"
#include "tray/tray.hpp"
#include "tray_fakes.hpp"

namespace tray = norvexia_recorder_lib::tray;
using namespace tray_fakes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

tray::TrayInputs inputs(std::string state, std::int64_t elapsed_ms = 0, bool paired = true, bool autostart = false) {
    tray::TrayInputs in;
    in.status.state_text = std::move(state);
    in.status.elapsed_ms = elapsed_ms;
    in.paired = paired;
    in.autostart = autostart;
    return in;
}

class TrayRefresh : public tray_fakes::TrayFixture {};

TEST_F(TrayRefresh, BuildCreatesTheIconAndMenuThenShowsTheState) {
    app.set_inputs(inputs("idle", 0, true, true));
    ASSERT_TRUE(tray_->build(host).has_value());

    ASSERT_TRUE(host.setup.has_value());
    EXPECT_EQ(host.setup->id, "norvexia-recorder");
    EXPECT_EQ(host.setup->tooltip, "Norvexia Recorder");
    EXPECT_EQ(host.setup->icon_kind, tray::TrayIconKind::Idle);
    EXPECT_EQ(host.setup->icon, tray::render_tray_icon(tray::TrayIconKind::Idle));
    EXPECT_TRUE(host.setup->autostart_checked);
    ASSERT_EQ(host.setup->menu.size(), 10u);
    EXPECT_THAT(host.changes, IsEmpty()) << "menu changes happen only in the posted task";

    ASSERT_EQ(main_thread.pending(), 1u);
    main_thread.run_all();
    EXPECT_THAT(host.take_changes(),
                ElementsAre("text status=Připraveno", "tooltip Norvexia Recorder — Připraveno",
                            "text start_stop=Nahrát teď", "text pause_resume=Pauza", "enabled pause_resume=false",
                            "checked autostart=true", "icon 0"));
}

TEST_F(TrayRefresh, BuildFailureIsTheFacilitysErrorAndNothingIsShown) {
    host.build_error = "no tray";
    auto built = tray_->build(host);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), "no tray");
    tray_->refresh();
    main_thread.run_all();
    EXPECT_THAT(host.changes, IsEmpty());
}

TEST_F(TrayRefresh, AViewComputedBeforeTheBuildIsAppliedOnceTheMenuExists) {
    app.set_inputs(inputs("recording", 5000));
    tray_->refresh();  // e.g. an engine event during the set-up
    ASSERT_TRUE(tray_->build(host).has_value());
    EXPECT_EQ(main_thread.pending(), 1u) << "the build's refresh found the same view and posted nothing";
    main_thread.run_all();
    EXPECT_THAT(host.take_changes(),
                ElementsAre("text status=Nahrávám 00:05", "tooltip Norvexia Recorder — Nahrávám 00:05",
                            "text start_stop=Zastavit nahrávání", "text pause_resume=Pauza",
                            "enabled pause_resume=true", "checked autostart=false", "icon 1"));
}

TEST_F(TrayRefresh, AnUnchangedViewPostsNothing) {
    build_and_settle();
    app.set_inputs(inputs("recording", 1000));
    tray_->refresh();
    EXPECT_EQ(main_thread.pending(), 1u);
    main_thread.run_all();
    app.set_inputs(inputs("recording", 1999));  // same second
    tray_->refresh();
    tray_->refresh();
    EXPECT_EQ(main_thread.pending(), 0u);
}

TEST_F(TrayRefresh, OnlyTheChangedPartsAreTouched) {
    build_and_settle();
    app.set_inputs(inputs("recording", 1000));
    tray_->refresh();
    main_thread.run_all();
    host.take_changes();

    app.set_inputs(inputs("recording", 2000));
    tray_->refresh();
    main_thread.run_all();
    EXPECT_THAT(host.take_changes(),
                ElementsAre("text status=Nahrávám 00:02", "tooltip Norvexia Recorder — Nahrávám 00:02"))
        << "the icon is not redrawn when only the seconds change";

    app.set_inputs(inputs("paused", 2000));
    tray_->refresh();
    main_thread.run_all();
    EXPECT_THAT(host.take_changes(),
                ElementsAre("text status=Pozastaveno 00:02", "tooltip Norvexia Recorder — Pozastaveno 00:02",
                            "text pause_resume=Pokračovat", "icon 2"));

    auto in = inputs("paused", 2000);
    in.autostart = true;
    app.set_inputs(in);
    tray_->refresh();
    main_thread.run_all();
    EXPECT_THAT(host.take_changes(), ElementsAre("checked autostart=true"));
}

TEST_F(TrayRefresh, QueuedTasksApplyTheLatestViewOnce) {
    build_and_settle();
    app.set_inputs(inputs("recording", 1000));
    tray_->refresh();
    app.set_inputs(inputs("recording", 2000));
    tray_->refresh();
    app.set_inputs(inputs("encoding", 2000));
    tray_->refresh();
    EXPECT_EQ(main_thread.pending(), 3u);
    main_thread.run_all();
    EXPECT_THAT(host.take_changes(),
                ElementsAre("text status=Zpracovávám nahrávku…", "tooltip Norvexia Recorder — Zpracovávám nahrávku…",
                            "icon 3"));
}

TEST_F(TrayRefresh, RefusedChangesStillCountAsApplied) {
    build_and_settle();
    host.refuse_changes = true;
    app.set_inputs(inputs("recording", 1000));
    tray_->refresh();
    main_thread.run_all();
    EXPECT_EQ(host.take_changes().size(), 5u) << "every differing part is attempted despite refusals";
    tray_->apply();
    EXPECT_THAT(host.take_changes(), IsEmpty());
}

TEST_F(TrayRefresh, AStoppedEventLoopIsADebugRecord) {
    testsupport::LogCapture logs;
    build_and_settle();
    main_thread.loop_running = false;
    app.set_inputs(inputs("recording", 1000));
    tray_->refresh();
    EXPECT_THAT(logs.messages("norvexia_recorder_lib::tray", spdlog::level::debug),
                ElementsAre("tray nelze aktualizovat, smyčka událostí neběží"));
    ASSERT_TRUE(tray_->view().has_value());
    EXPECT_EQ(tray_->view()->status_text, "Nahrávám 00:01") << "the computed view is kept";
}

TEST_F(TrayRefresh, RefreshesFromManyThreadsEndWithTheLastState) {
    build_and_settle();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if (t == 0) app.set_inputs(inputs("recording", i * 1000));
                tray_->refresh();
            }
        });
    }
    for (auto& t : threads) t.join();
    tray_->refresh();
    main_thread.run_all();
    host.take_changes();
    tray_->apply();
    EXPECT_THAT(host.take_changes(), IsEmpty());
    EXPECT_EQ(tray_->view()->status_text, "Nahrávám 03:19");
}

TEST_F(TrayRefresh, ATaskOutlivingTheTrayDoesNothing) {
    build_and_settle();
    app.set_inputs(inputs("recording", 1000));
    tray_->refresh();
    tray_.reset();
    main_thread.run_all();
    EXPECT_THAT(host.changes, IsEmpty());
}

}  // namespace
