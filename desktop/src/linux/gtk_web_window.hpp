#pragma once

#include <cstdint>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/app_context.hpp"
#include "shell/window.hpp"

namespace norvexia_recorder_lib::linux {

class GtkShell;

// A GTK window holding one web view that shows an embedded page. The page is loaded at creation, also
// when the window starts hidden. Main thread only.
class GtkWebWindow final : public shell::Window {
public:
    GtkWebWindow(GtkShell& shell, const config::WindowConfig& config, WebKitWebContext* web_context,
                 GdkPixbuf* icon);
    ~GtkWebWindow() override;
    GtkWebWindow(const GtkWebWindow&) = delete;
    GtkWebWindow& operator=(const GtkWebWindow&) = delete;

    const std::string& label() const override { return label_; }
    std::expected<void, shell::ShellError> show() override;
    std::expected<void, shell::ShellError> hide() override;
    std::expected<void, shell::ShellError> unminimize() override;
    std::expected<void, shell::ShellError> set_focus() override;
    std::expected<void, shell::ShellError> set_focus_for_launch(const shell::LaunchTokens& tokens) override;
    bool is_visible() const override;

    // Runs `script` in the page, without waiting for it.
    void evaluate(const std::string& script);
    // Counts the pages this window has shown; a reply meant for an earlier page is dropped.
    std::uint64_t page_generation() const { return page_generation_; }
    // The address of the page shown now.
    std::string page_uri() const;
    WebKitWebView* web_view() const { return view_; }

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

    GtkShell& shell_;
    std::string label_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    std::uint64_t page_generation_ = 0;
};

}  // namespace norvexia_recorder_lib::linux
