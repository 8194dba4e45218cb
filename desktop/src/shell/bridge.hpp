#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_context.hpp"
#include "shell/app.hpp"

namespace norvexia_recorder_lib::shell {

// A call as it arrives from a page, before anything is checked.
struct PageCall {
    std::string window_label;
    bool local_origin = false;  // the page is one of the embedded pages
    std::string page_url;
    std::string command;
    nlohmann::json args;
};

// The part of the script bridge that every shell shares: decides who may call what, runs the shell's own
// plugin commands, hands the program's commands to the invoke handler, and knows which pages listen to
// which window events. Every call is answered: a malformed one, or one whose handling throws, is rejected
// and logged as one error record. Main thread only.
class Bridge {
public:
    explicit Bridge(InvokeHandler handler);

    // Answers `call` through `responder`, now or later.
    void dispatch(App& app, PageCall call, Responder responder);

    // Labels of the windows whose page listens to `event`.
    std::vector<std::string> listening_windows(std::string_view event) const;
    // A window's page was replaced: its subscriptions end with it.
    void forget_page(std::string_view window_label);

private:
    void route(App& app, PageCall& call, Responder& responder, std::optional<InvokeMessage>& message);
    void run_plugin(App& app, const PageCall& call, Responder& responder);

    InvokeHandler handler_;
    // window label -> event name -> subscription ids
    std::map<std::string, std::map<std::string, std::vector<std::uint64_t>>, std::less<>> listeners_;
    std::uint64_t next_listener_id_ = 1;
};

}  // namespace norvexia_recorder_lib::shell
