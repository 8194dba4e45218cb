#include "shell/bridge.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "config/access_table.hpp"
#include "logging/log.hpp"
#include "shell/shell_texts.hpp"

namespace norvexia_recorder_lib::shell {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

std::shared_ptr<spdlog::logger> log() { return recorder_core::logging::logger("norvexia_recorder_lib::shell"); }

std::string format_text(const char* text, std::string_view a) { return fmt::format(fmt::runtime(text), a); }

std::string format_text(const char* text, std::string_view a, std::string_view b) {
    return fmt::format(fmt::runtime(text), a, b);
}

// The argument `key` when the page gave it with the JSON type asked for; null when it is missing, of
// another type, or the arguments are no object at all.
const nlohmann::json* typed_arg(const nlohmann::json& args, const char* key, nlohmann::json::value_t type) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it != args.end() && it->type() == type ? &*it : nullptr;
}

const std::string* string_arg(const nlohmann::json& args, const char* key) {
    const auto* value = typed_arg(args, key, nlohmann::json::value_t::string);
    return value ? value->get_ptr<const std::string*>() : nullptr;
}

// A non-negative integer that fits 64 bits; a larger number reaches us as a float and is refused.
const std::uint64_t* unsigned_arg(const nlohmann::json& args, const char* key) {
    const auto* value = typed_arg(args, key, nlohmann::json::value_t::number_unsigned);
    return value ? value->get_ptr<const std::uint64_t*>() : nullptr;
}

void reject_argument(const PageCall& call, Responder& responder, std::string_view name) {
    log()->error("okno {}: příkaz {} odmítnut, chybí nebo je chybný argument {}", call.window_label, call.command,
                 name);
    responder.reject(format_text(texts::kBadArgument, call.command, name));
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
    const std::string command = call.command;
    const std::string window = call.window_label;
    // The handler gets the responder inside its message; after a throw it is answered from there.
    std::optional<InvokeMessage> message;
    auto fail = [&](std::string_view what) {
        try {
            log()->error("okno {}: příkaz {} skončil výjimkou: {}", window, command, what);
        } catch (...) {
        }
        Responder& open = message ? message->responder : responder;
        open.reject(format_text(texts::kFailed, command));
    };
    try {
        route(app, call, responder, message);
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("neznámá výjimka");
    }
}

void Bridge::route(App& app, PageCall& call, Responder& responder, std::optional<InvokeMessage>& message) {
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
    message.emplace(InvokeMessage{call.command, call.args.is_object() ? std::move(call.args) : nlohmann::json::object(),
                                  call.window_label, std::move(responder)});
    if (!handler_ || !handler_(app, *message)) {
        message->responder.reject(format_text(texts::kUnknownCommand, call.command));
    }
}

void Bridge::run_plugin(App& app, const PageCall& call, Responder& responder) {
    const auto& command = call.command;
    const auto& context = app.context();
    if (command == "plugin:event|listen") {
        const auto* event = string_arg(call.args, "event");
        if (!event) return reject_argument(call, responder, "event");
        auto id = next_listener_id_++;
        listeners_[call.window_label][*event].push_back(id);
        responder.resolve(id);
    } else if (command == "plugin:event|unlisten") {
        const auto* event = string_arg(call.args, "event");
        if (!event) return reject_argument(call, responder, "event");
        const auto* id = unsigned_arg(call.args, "id");
        if (!id) return reject_argument(call, responder, "id");
        auto window = listeners_.find(call.window_label);
        if (window != listeners_.end()) {
            auto it = window->second.find(*event);
            if (it != window->second.end()) std::erase(it->second, *id);
        }
        responder.resolve(nullptr);
    } else if (command == "plugin:event|emit") {
        const auto* event = string_arg(call.args, "event");
        if (!event) return reject_argument(call, responder, "event");
        auto payload = call.args.find("payload");
        app.emit(*event, payload != call.args.end() ? nlohmann::ordered_json(*payload) : nlohmann::ordered_json());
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
