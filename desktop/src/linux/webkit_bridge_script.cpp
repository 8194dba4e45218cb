#include "linux/webkit_bridge_script.hpp"

#include <charconv>

#include <fmt/format.h>

#include "shell/json_text.hpp"
#include "shell/page_json.hpp"

namespace norvexia_recorder_lib::linux {

namespace {

// The page may replace globals after this script ran; everything the bridge needs is captured here.
constexpr const char* kBridgeScript = R"JS((function () {
  'use strict';
  if (window.__NORVEXIA__) return;
  const channel = window.webkit.messageHandlers.norvexia;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const pending = new Map();
  const handlers = new Map();
  let nextId = 1;

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      const id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        post(String(id) + '\n' +
             stringify({ cmd: String(command), args: args === undefined || args === null ? {} : args }));
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }

  function listen(event, handler) {
    const name = String(event);
    return invoke('plugin:event|listen', { event: name }).then(function (id) {
      let byId = handlers.get(name);
      if (!byId) {
        byId = new Map();
        handlers.set(name, byId);
      }
      byId.set(id, handler);
      return function unlisten() {
        byId.delete(id);
        return invoke('plugin:event|unlisten', { event: name, id: id });
      };
    });
  }

  Object.defineProperty(window, '__NORVEXIA__', {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    writable: false, configurable: false, enumerable: false
  });
  Object.defineProperty(window, '__NORVEXIA_BRIDGE__', {
    value: Object.freeze({
      settle: function (id, resolved, value) {
        const call = pending.get(id);
        if (!call) return;
        pending.delete(id);
        (resolved ? call.resolve : call.reject)(value);
      },
      emit: function (event, payload) {
        const byId = handlers.get(event);
        if (!byId) return;
        for (const handler of Array.from(byId.values())) {
          try { handler({ event: event, payload: payload }); } catch (e) { console.error(e); }
        }
      }
    }),
    writable: false, configurable: false, enumerable: false
  });
})();
)JS";

// JSON text (valid UTF-8, as `json_text` writes it) is a JavaScript literal. The line separators U+2028 and
// U+2029 can only stand inside its strings; they are escaped there, which keeps the value as it is.
std::string literal(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (json[i] == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
            (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
            out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += json[i];
        }
    }
    return out;
}

}  // namespace

const char* bridge_script() { return kBridgeScript; }

std::optional<PostedCall> read_posted_call(std::string_view message) {
    const auto newline = message.find('\n');
    if (newline == std::string_view::npos || newline == 0) return std::nullopt;
    PostedCall call;
    const auto* first = message.data();
    const auto* last = message.data() + newline;
    auto [end, error] = std::from_chars(first, last, call.id);
    if (error != std::errc() || end != last) return std::nullopt;
    auto body = shell::parse_page_json(message.substr(newline + 1));
    if (!body || !body->is_object()) return call;
    auto command = body->find("cmd");
    if (command == body->end() || !command->is_string()) return call;
    call.command = command->get<std::string>();
    if (auto args = body->find("args"); args != body->end()) call.args = std::move(*args);
    return call;
}

std::string settle_call_script(std::uint64_t id, bool resolved, std::string_view json) {
    return fmt::format("window.__NORVEXIA_BRIDGE__.settle({}, {}, {});", id, resolved ? "true" : "false",
                       literal(json));
}

std::string deliver_event_script(std::string_view event, const nlohmann::ordered_json& payload) {
    return fmt::format("window.__NORVEXIA_BRIDGE__.emit({}, {});",
                       literal(shell::json_text(nlohmann::json(std::string(event)))), literal(shell::json_text(payload)));
}

}  // namespace norvexia_recorder_lib::linux
