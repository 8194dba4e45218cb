#include "shell/bridge.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "config/access_table.hpp"
#include "shell/shell_texts.hpp"

namespace norvexia_recorder_lib::shell {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

std::string format_text(const char* text, std::string_view a) { return fmt::format(fmt::runtime(text), a); }

std::string format_text(const char* text, std::string_view a, std::string_view b) {
    return fmt::format(fmt::runtime(text), a, b);
}

const std::string* string_arg(const nlohmann::json& args, const char* key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

void answer_window_op(Responder& responder, const std::expected<void, ShellError>& result) {
    if (result) {
        responder.resolve(nullptr);
    } else {
        responder.reject(format_text(texts::kWindowFailed, result.error().message));
    }
}

}  // namespace

Bridge::Bridge(InvokeHandler handler) : handler_(std::move(handler)) {}

void Bridge::dispatch(App& app, PageCall call, Responder responder) {
    if (call.command.starts_with(kPluginPrefix)) {
        config::CallSite site{call.window_label, {}, call.local_origin, call.page_url};
        if (!config::plugin_call_allowed(app.context().access, call.command, site)) {
            responder.reject(format_text(texts::kRefused, call.command));
            return;
        }
        run_plugin(app, call, responder);
        return;
    }
    // The program's own commands are not in the access table; they are for the embedded pages only.
    if (!call.local_origin) {
        responder.reject(format_text(texts::kRefused, call.command));
        return;
    }
    InvokeMessage message{call.command, call.args.is_object() ? call.args : nlohmann::json::object(),
                          call.window_label, std::move(responder)};
    if (!handler_ || !handler_(app, message)) {
        message.responder.reject(format_text(texts::kUnknownCommand, call.command));
    }
}

void Bridge::run_plugin(App& app, const PageCall& call, Responder& responder) {
    const auto& command = call.command;
    const auto& context = app.context();
    if (command == "plugin:event|listen") {
        const auto* event = string_arg(call.args, "event");
        if (!event) {
            responder.reject(format_text(texts::kBadArgument, command, "event"));
            return;
        }
        auto id = next_listener_id_++;
        listeners_[call.window_label][*event].push_back(id);
        responder.resolve(id);
    } else if (command == "plugin:event|unlisten") {
        const auto* event = string_arg(call.args, "event");
        auto id = call.args.is_object() ? call.args.value("id", std::uint64_t{0}) : 0;
        if (!event) {
            responder.reject(format_text(texts::kBadArgument, command, "event"));
            return;
        }
        auto window = listeners_.find(call.window_label);
        if (window != listeners_.end()) {
            auto it = window->second.find(*event);
            if (it != window->second.end()) std::erase(it->second, id);
        }
        responder.resolve(nullptr);
    } else if (command == "plugin:event|emit") {
        const auto* event = string_arg(call.args, "event");
        if (!event) {
            responder.reject(format_text(texts::kBadArgument, command, "event"));
            return;
        }
        app.emit(*event, call.args.is_object() ? call.args.value("payload", nlohmann::json()) : nlohmann::json());
        responder.resolve(nullptr);
    } else if (command == "plugin:app|name") {
        responder.resolve(context.package.name);
    } else if (command == "plugin:app|version") {
        responder.resolve(context.package.version_text);
    } else if (command == "plugin:app|identifier") {
        responder.resolve(context.config.identifier);
    } else if (command == "plugin:window|hide" || command == "plugin:window|set_focus" ||
               command == "plugin:window|is_visible") {
        auto* window = app.window(call.window_label);
        if (!window) {
            responder.reject(format_text(texts::kWindowFailed, call.window_label));
        } else if (command == "plugin:window|hide") {
            answer_window_op(responder, window->hide());
        } else if (command == "plugin:window|set_focus") {
            answer_window_op(responder, window->set_focus());
        } else {
            responder.resolve(window->is_visible());
        }
    } else {
        // Granted, but this shell has no such facility: the pages of this program do not use it.
        responder.reject(format_text(texts::kNotOffered, command));
    }
}

std::vector<std::string> Bridge::listening_windows(std::string_view event) const {
    std::vector<std::string> labels;
    for (const auto& [label, events] : listeners_) {
        auto it = events.find(std::string(event));
        if (it != events.end() && !it->second.empty()) labels.push_back(label);
    }
    return labels;
}

void Bridge::forget_page(std::string_view window_label) {
    auto it = listeners_.find(window_label);
    if (it != listeners_.end()) listeners_.erase(it);
}

}  // namespace norvexia_recorder_lib::shell
