#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "links/link_opener.hpp"
#include "tray/tray.hpp"
#include "tray/tray_actions.hpp"
#include "tray/tray_host.hpp"

namespace tray_fakes {

namespace tray = norvexia_recorder_lib::tray;

// The application as the tray sees it: a status block and flags the test sets, and a log of every call.
// Recording and autostart calls may be held back by closing the gate, to show that the menu handler does
// not wait for them.
class FakeActions final : public tray::TrayActions {
public:
    tray::TrayInputs inputs{{}, true, false};
    std::optional<std::string> action_error;  // every recording action and the autostart switch fail with it
    bool shutdown_started = false;
    std::string server_url = "https://notes.example.test";

    tray::TrayInputs tray_inputs() override {
        std::lock_guard lock(mutex_);
        return inputs;
    }
    void set_inputs(tray::TrayInputs value) {
        std::lock_guard lock(mutex_);
        inputs = std::move(value);
    }

    std::expected<void, std::string> start_recording() override { return act("start"); }
    std::expected<void, std::string> stop_recording() override { return act("stop"); }
    std::expected<void, std::string> pause_recording() override { return act("pause"); }
    std::expected<void, std::string> resume_recording() override { return act("resume"); }
    std::expected<void, std::string> apply_autostart(bool enable) override {
        auto result = act(fmt::format("autostart {}", enable));
        std::lock_guard lock(mutex_);
        if (result) inputs.autostart = enable;
        return result;
    }
    bool begin_shutdown() override {
        std::lock_guard lock(mutex_);
        calls_.push_back("begin_shutdown");
        cv_.notify_all();
        return !std::exchange(shutdown_started, true);
    }
    void exit_now(int code) override { record(fmt::format("exit {}", code)); }
    void show_main_window() override { record("show_main_window"); }
    std::string current_server_url() override {
        std::lock_guard lock(mutex_);
        return server_url;
    }

    void close_gate() {
        std::lock_guard lock(mutex_);
        gate_open_ = false;
    }
    void open_gate() {
        std::lock_guard lock(mutex_);
        gate_open_ = true;
        cv_.notify_all();
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Waits until `count` calls have finished, for calls made on the tray's own threads.
    bool wait_finished(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return finished_ >= count; });
    }
    bool wait_called(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return calls_.size() >= count; });
    }

private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        ++finished_;
        cv_.notify_all();
    }
    std::expected<void, std::string> act(std::string call) {
        std::unique_lock lock(mutex_);
        calls_.push_back(std::move(call));
        cv_.notify_all();
        cv_.wait(lock, [&] { return gate_open_; });
        ++finished_;
        cv_.notify_all();
        if (action_error) return std::unexpected(*action_error);
        return {};
    }

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> calls_;
    std::size_t finished_ = 0;
    bool gate_open_ = true;
};

// A tray facility that records each change it is asked for.
class FakeHost final : public tray::TrayHost {
public:
    std::optional<std::string> build_error;
    bool refuse_changes = false;
    std::optional<tray::TraySetup> setup;
    std::vector<std::string> changes;

    std::expected<void, std::string> build(const tray::TraySetup& s) override {
        if (build_error) return std::unexpected(*build_error);
        setup = s;
        return {};
    }
    std::expected<void, std::string> set_item_text(std::string_view id, std::string_view text) override {
        return change(fmt::format("text {}={}", id, text));
    }
    std::expected<void, std::string> set_item_enabled(std::string_view id, bool enabled) override {
        return change(fmt::format("enabled {}={}", id, enabled));
    }
    std::expected<void, std::string> set_item_checked(std::string_view id, bool checked) override {
        return change(fmt::format("checked {}={}", id, checked));
    }
    std::expected<void, std::string> set_tooltip(std::string_view text) override {
        return change(fmt::format("tooltip {}", text));
    }
    std::expected<void, std::string> set_icon(tray::TrayIconKind kind, const tray::TrayIconImage& image) override {
        // The image must be the drawing of the kind it claims to be.
        return change(fmt::format("icon {}{}", static_cast<int>(kind),
                                  image == tray::render_tray_icon(kind) ? "" : " (wrong image)"));
    }
    std::vector<std::string> take_changes() { return std::exchange(changes, {}); }

private:
    std::expected<void, std::string> change(std::string what) {
        changes.push_back(std::move(what));
        if (refuse_changes) return std::unexpected(std::string("refused"));
        return {};
    }
};

// The main thread's queue: posted tasks run only when the test says so.
class FakeMainThread {
public:
    bool loop_running = true;
    std::deque<std::function<void()>> tasks;

    tray::MainThreadPoster poster() {
        return [this](std::function<void()> task) -> std::expected<void, std::string> {
            std::lock_guard lock(mutex_);
            if (!loop_running) return std::unexpected(std::string("event loop ended"));
            tasks.push_back(std::move(task));
            return {};
        };
    }
    std::size_t pending() {
        std::lock_guard lock(mutex_);
        return tasks.size();
    }
    void run_all() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (tasks.empty()) return;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
        }
    }

private:
    std::mutex mutex_;
};

class FakeOpener final : public norvexia_recorder_lib::links::LinkOpener {
public:
    std::vector<std::string> opened;
    std::optional<std::string> error;

    std::expected<void, std::string> open(std::string_view address) override {
        opened.emplace_back(address);
        if (error) return std::unexpected(*error);
        return {};
    }
};

// A tray over the fakes above, built on demand.
class TrayFixture : public ::testing::Test {
protected:
    FakeActions app;
    FakeHost host;
    FakeOpener opener;
    FakeMainThread main_thread;
    std::shared_ptr<tray::Tray> tray_ = tray::Tray::create(app, opener, main_thread.poster());

    // Builds the tray, lets the main thread show the first view and forgets the changes that took.
    void build_and_settle() {
        ASSERT_TRUE(tray_->build(host).has_value());
        main_thread.run_all();
        host.take_changes();
    }
};

}  // namespace tray_fakes
