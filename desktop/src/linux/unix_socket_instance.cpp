#include "linux/unix_socket_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <glib-unix.h>

#include "logging/log.hpp"

namespace norvexia_recorder_lib::linux {

namespace {

constexpr const char* kInstanceLogTarget = "norvexia_recorder_lib::instance";
constexpr std::string_view kReceipt = "ok\n";

std::string sys_error(const char* what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto& text = path.native();
    if (text.size() >= sizeof(addr.sun_path)) {
        return std::unexpected(fmt::format("cesta k soketu je příliš dlouhá: {}", text));
    }
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return addr;
}

bool peer_is_same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads until the peer closes its side, `limit` bytes, or `deadline`.
std::expected<std::string, std::string> read_until_eof(int fd, std::size_t limit,
                                                       std::chrono::steady_clock::time_point deadline) {
    std::string data;
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(std::string("vypršel čas"));
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::unexpected(ready == 0 ? std::string("vypršel čas") : sys_error("poll"));
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return std::unexpected(sys_error("recv"));
        if (n == 0) return data;
        data.append(buf, static_cast<std::size_t>(n));
        if (data.size() > limit) return std::unexpected(std::string("zpráva je příliš dlouhá"));
    }
}

std::expected<void, std::string> hand_over(const sockaddr_un& addr, const instance::Handover& launch,
                                           std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) return std::unexpected(sys_error("socket"));
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
            if (!peer_is_same_user(fd.get())) {
                return std::unexpected(std::string("běžící instance patří jinému uživateli"));
            }
            if (!write_all(fd.get(), instance::encode_handover(launch))) return std::unexpected(sys_error("send"));
            ::shutdown(fd.get(), SHUT_WR);
            auto receipt = read_until_eof(fd.get(), 64, deadline);
            if (!receipt) return std::unexpected(receipt.error());
            if (*receipt != kReceipt) return std::unexpected(std::string("běžící instance spuštění nepřevzala"));
            return {};
        }
        // The first instance holds the lock but may not be listening yet: try again shortly.
        if (errno != ENOENT && errno != ECONNREFUSED && errno != EAGAIN) return std::unexpected(sys_error("connect"));
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected(std::string("běžící instance neodpovídá"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The lock and the listening socket of the running instance.
struct Taken {
    int lock_fd;
    int listen_fd;
};

// Takes the lock of `runtime_folder` and listens there; none when another process holds the lock.
std::expected<std::optional<Taken>, std::string> take_instance(const std::filesystem::path& runtime_folder) {
    const auto socket_path = runtime_folder / "instance.sock";
    auto addr = socket_address(socket_path);
    if (!addr) return std::unexpected(addr.error());
    Fd lock(::open((runtime_folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) return std::unexpected(sys_error("instance.lock"));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return std::unexpected(sys_error("flock"));
        return std::nullopt;
    }
    // We hold the lock: a socket file left there belongs to an instance that is gone.
    ::unlink(socket_path.c_str());
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.get() < 0) return std::unexpected(sys_error("socket"));
    auto old_mask = ::umask(0177);
    int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
    ::umask(old_mask);
    if (bound != 0) return std::unexpected(sys_error("bind"));
    if (::listen(listener.get(), 8) != 0) return std::unexpected(sys_error("listen"));
    return Taken{lock.release(), listener.release()};
}

gboolean on_socket_ready(gint, GIOCondition, gpointer self) {
    static_cast<UnixSocketInstance*>(self)->accept_one();
    return G_SOURCE_CONTINUE;
}

}  // namespace

UnixSocketInstance::UnixSocketInstance(int lock_fd, int listen_fd, std::filesystem::path runtime_folder)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), runtime_folder_(std::move(runtime_folder)) {}

UnixSocketInstance::~UnixSocketInstance() { release(); }

void UnixSocketInstance::release() {
    if (lock_fd_ < 0) return;
    if (source_ != 0) g_source_remove(source_);
    source_ = 0;
    ::close(listen_fd_);
    // Unlink while still holding the lock, so that no later instance's fresh socket is removed.
    ::unlink((runtime_folder_ / "instance.sock").c_str());
    ::close(lock_fd_);
    listen_fd_ = -1;
    lock_fd_ = -1;
}

std::expected<instance::InstanceClaim, std::string> UnixSocketInstance::claim(const std::filesystem::path& runtime_folder,
                                                                            const instance::Handover& launch,
                                                                            std::chrono::milliseconds handover_wait) {
    auto socket_path = runtime_folder / "instance.sock";
    auto addr = socket_address(socket_path);
    if (!addr) return std::unexpected(addr.error());

    auto taken = take_instance(runtime_folder);
    if (!taken) return std::unexpected(taken.error());
    if (!*taken) {
        instance::Handover with_tokens = launch;
        with_tokens.tokens = {environment("DESKTOP_STARTUP_ID"), environment("XDG_ACTIVATION_TOKEN")};
        auto handed = hand_over(*addr, with_tokens, handover_wait);
        if (!handed) return std::unexpected(fmt::format("spuštění nelze předat běžící instanci: {}", handed.error()));
        return instance::InstanceClaim{instance::HandedOver{}};
    }
    return instance::InstanceClaim{std::unique_ptr<instance::InstanceListener>(
        new UnixSocketInstance((*taken)->lock_fd, (*taken)->listen_fd, runtime_folder))};
}

std::expected<void, std::string> UnixSocketInstance::reclaim() {
    if (lock_fd_ >= 0) return {};
    auto taken = take_instance(runtime_folder_);
    if (!taken) return std::unexpected(taken.error());
    if (!*taken) return std::unexpected(std::string("jiné spuštění se mezitím stalo běžící instancí"));
    lock_fd_ = (*taken)->lock_fd;
    listen_fd_ = (*taken)->listen_fd;
    if (on_handover_) source_ = g_unix_fd_add(listen_fd_, G_IO_IN, on_socket_ready, this);
    return {};
}

void UnixSocketInstance::listen(std::function<void(instance::Handover)> on_handover) {
    on_handover_ = std::move(on_handover);
    if (source_ == 0) source_ = g_unix_fd_add(listen_fd_, G_IO_IN, on_socket_ready, this);
}

void UnixSocketInstance::accept_one() {
    auto log = recorder_core::logging::logger(kInstanceLogTarget);
    Fd peer(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (peer.get() < 0) return;
    if (!peer_is_same_user(peer.get())) {
        log->warn("spojení od jiného uživatele odmítnuto");
        return;
    }
    // A launch sends its few hundred bytes at once; a peer that stalls must not freeze the window for long.
    auto message = read_until_eof(peer.get(), instance::kMaxHandoverBytes,
                                  std::chrono::steady_clock::now() + std::chrono::seconds(2));
    if (!message) {
        log->warn("předání spuštění selhalo: {}", message.error());
        return;
    }
    auto launch = instance::decode_handover(*message);
    if (!launch) {
        log->warn("předání spuštění nemá platný tvar");
        return;
    }
    write_all(peer.get(), kReceipt);
    if (on_handover_) on_handover_(std::move(*launch));
}

}  // namespace norvexia_recorder_lib::linux
