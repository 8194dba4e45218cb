#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "program_support.hpp"

// A W3C WebDriver client over plain HTTP + JSON, and WebKitGTK's driver (WebKitWebDriver) started for one
// test: the driver starts the program itself, with the driver's environment. Failures throw
// std::runtime_error with what the driver said.
namespace webdriver {

// Page scripts for `Driver::wait_until`: the element of that id is not inside a hidden part; its text is
// the second argument.
inline constexpr const char* kShown = "return !document.getElementById(arguments[0]).closest('.hidden');";
inline constexpr const char* kTextIs =
    "return document.getElementById(arguments[0]).textContent === arguments[1];";

using namespace std::chrono_literals;

class Driver {
public:
    // Starts WebKitWebDriver on a free port with `env`; its output goes to `output_folder`.
    Driver(const std::map<std::string, std::string>& env, const std::filesystem::path& output_folder);
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Opens a session in which the driver starts `program` with `args`. False when the driver gave no
    // session within `timeout` (a program that never accepts automation leaves the request unanswered).
    bool start_session(const std::string& program, const std::vector<std::string>& args,
                       std::chrono::milliseconds timeout);
    // Ends the session; the driver then closes the view and kills the program.
    void end_session();

    // The pid of the program the driver started, or -1.
    pid_t program_pid() const;

    // Runs `script` (a function body) in the page with `args` and gives what it returned.
    nlohmann::json execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
    // The id of the element that `css` finds first.
    std::string find(const std::string& css);
    void click(const std::string& css);
    void clear(const std::string& css);
    void type(const std::string& css, const std::string& text);
    std::string text(const std::string& css);
    std::string title();
    // The handles of the session's windows, and a switch to one of them; later commands act on that window.
    std::vector<std::string> window_handles();
    std::string current_window();
    void switch_to_window(const std::string& handle);

    // Waits until `script` returns true in the page; false after `timeout`.
    bool wait_until(const std::string& script, std::chrono::milliseconds timeout,
                    const nlohmann::json& args = nlohmann::json::array());

private:
    nlohmann::json request(const std::string& method, const std::string& path, const nlohmann::json* body,
                           std::chrono::milliseconds timeout = 30s);
    nlohmann::json element_command(const std::string& css, const std::string& what, const nlohmann::json& body);

    std::unique_ptr<program_support::Child> process_;
    int port_ = 0;
    std::string session_;
};

// A recording from the main view's buttons: started, kept until the view shows that `elapsed` ("00:04") of it
// went by, `while_recording` called (for a picture of it), then stopped. Each step gets `limit`, the stop 30 s;
// the error says which step did not come and what the view's error line said.
std::expected<void, std::string> record_in_main_view(Driver& driver, const std::string& elapsed,
                                                     std::chrono::milliseconds limit,
                                                     const std::function<void()>& while_recording);

}  // namespace webdriver
