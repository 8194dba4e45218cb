#include "webdriver_client.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace webdriver {

namespace fs = std::filesystem;

namespace {

// The key under which W3C WebDriver returns element references.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0) close(fd);
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The parent pid of `pid` from /proc, or -1.
pid_t parent_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    // One line; getline, unlike a stream buffer iterator, turns a read error into a failed stream: a process
    // that ends between the open and the read makes the kernel fail the read with ESRCH.
    std::string stat;
    std::getline(in, stat);
    auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) return -1;
    char state = 0;
    int parent = -1;
    if (std::sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &parent) != 2) return -1;
    return parent;
}

}  // namespace

Driver::Driver(const std::map<std::string, std::string>& env, const fs::path& output_folder) {
    // The port is free when it is picked; should another process take it meanwhile, the driver does not
    // start and the next port is tried.
    for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
        port_ = free_port();
        auto process = std::make_unique<program_support::Child>(
            "/usr/bin/WebKitWebDriver", std::vector<std::string>{"--port=" + std::to_string(port_)}, env,
            output_folder, "webdriver");
        bool up = program_support::wait_until([&] {
            if (!process->alive()) return true;
            try {
                request("GET", "/status", nullptr, 2s);
                return true;
            } catch (const std::runtime_error&) {
                return false;
            }
        }, 20s);
        if (up && process->alive()) process_ = std::move(process);
    }
    if (!process_) throw std::runtime_error("WebKitWebDriver did not start");
}

Driver::~Driver() {
    const pid_t program = program_pid();
    if (!session_.empty()) {
        try {
            end_session();
        } catch (const std::runtime_error&) {
            // The driver is ended below anyway.
        }
    }
    // The driver kills the program it started when the session ends; without a session it would not.
    if (program > 0 && parent_of(program) == process_->pid()) kill(program, SIGKILL);
}

nlohmann::json Driver::request(const std::string& method, const std::string& path, const nlohmann::json* body,
                               std::chrono::milliseconds timeout) {
    CURL* curl = curl_easy_init();
    if (!curl) throw std::runtime_error("curl");
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
    std::string sent = body ? body->dump() : std::string();
    std::string received;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    if (body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, sent.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(sent.size()));
    }
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) throw std::runtime_error(method + " " + path + ": " + curl_easy_strerror(code));
    auto reply = nlohmann::json::parse(received, nullptr, false);
    if (reply.is_discarded()) throw std::runtime_error(method + " " + path + ": not JSON: " + received);
    if (status >= 400) throw std::runtime_error(method + " " + path + ": " + std::to_string(status) + " " + received);
    return reply.value("value", nlohmann::json());
}

bool Driver::start_session(const std::string& program, const std::vector<std::string>& args,
                           std::chrono::milliseconds timeout) {
    nlohmann::json body = {
        {"capabilities",
         {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", program}, {"args", args}}}}}}}};
    try {
        auto value = request("POST", "/session", &body, timeout);
        session_ = value.at("sessionId").get<std::string>();
    } catch (const std::runtime_error&) {
        return false;
    }
    return true;
}

void Driver::end_session() {
    if (session_.empty()) return;
    auto session = std::move(session_);
    session_.clear();
    request("DELETE", "/session/" + session, nullptr);
}

pid_t Driver::program_pid() const {
    if (!process_) return -1;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = std::stoi(name);
        if (parent_of(pid) == process_->pid()) return pid;
    }
    return -1;
}

nlohmann::json Driver::execute(const std::string& script, const nlohmann::json& args) {
    nlohmann::json body = {{"script", script}, {"args", args}};
    return request("POST", "/session/" + session_ + "/execute/sync", &body);
}

std::string Driver::find(const std::string& css) {
    nlohmann::json body = {{"using", "css selector"}, {"value", css}};
    auto value = request("POST", "/session/" + session_ + "/element", &body);
    return value.at(kElementKey).get<std::string>();
}

nlohmann::json Driver::element_command(const std::string& css, const std::string& what, const nlohmann::json& body) {
    const auto path = "/session/" + session_ + "/element/" + find(css) + "/" + what;
    if (body.is_null()) return request("GET", path, nullptr);
    return request("POST", path, &body);
}

void Driver::click(const std::string& css) { element_command(css, "click", nlohmann::json::object()); }

void Driver::clear(const std::string& css) { element_command(css, "clear", nlohmann::json::object()); }

void Driver::type(const std::string& css, const std::string& text) {
    element_command(css, "value", {{"text", text}});
}

std::string Driver::text(const std::string& css) { return element_command(css, "text", nullptr).get<std::string>(); }

std::string Driver::title() { return request("GET", "/session/" + session_ + "/title", nullptr).get<std::string>(); }

std::vector<std::string> Driver::window_handles() {
    return request("GET", "/session/" + session_ + "/window/handles", nullptr).get<std::vector<std::string>>();
}

std::string Driver::current_window() {
    return request("GET", "/session/" + session_ + "/window", nullptr).get<std::string>();
}

void Driver::switch_to_window(const std::string& handle) {
    nlohmann::json body = {{"handle", handle}};
    request("POST", "/session/" + session_ + "/window", &body);
}

bool Driver::wait_until(const std::string& script, std::chrono::milliseconds timeout, const nlohmann::json& args) {
    return program_support::wait_until([&] {
        auto value = execute(script, args);
        return value.is_boolean() && value.get<bool>();
    }, timeout);
}

std::expected<void, std::string> record_in_main_view(Driver& driver, const std::string& elapsed,
                                                     std::chrono::milliseconds limit,
                                                     const std::function<void()>& while_recording) {
    const auto failed = [&](const std::string& step) {
        return std::unexpected(step + ": " + driver.text("#main-error"));
    };
    driver.click("#btn-record");
    if (!driver.wait_until(kTextIs, limit, {"state-label", "Nahrávám"})) return failed("the view never said Nahrávám");
    if (!driver.wait_until("return document.getElementById('state-elapsed').textContent >= arguments[0];", limit,
                           {elapsed})) {
        return failed("the elapsed time did not reach " + elapsed);
    }
    while_recording();
    driver.click("#btn-stop");
    if (!driver.wait_until(kTextIs, 30s, {"state-label", "Připraveno"})) {
        return failed("the view never said Připraveno");
    }
    return {};
}

}  // namespace webdriver
