#include <gtest/gtest.h>

#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "linux/unix_socket_instance.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/temp_dir.hpp"

namespace ld = norvexia_recorder_lib::linux;
namespace inst = norvexia_recorder_lib::instance;
using namespace std::chrono_literals;

namespace {

std::filesystem::path private_folder(const testsupport::TempDir& dir) {
    auto path = dir / "run";
    std::filesystem::create_directory(path);
    chmod(path.c_str(), 0700);
    return path;
}

std::unique_ptr<inst::InstanceListener> take_first(const std::filesystem::path& folder) {
    auto claim = ld::UnixSocketInstance::claim(folder, {{}, "/"});
    EXPECT_TRUE(claim) << (claim ? "" : claim.error());
    if (!claim || !std::holds_alternative<std::unique_ptr<inst::InstanceListener>>(*claim)) return nullptr;
    return std::move(std::get<std::unique_ptr<inst::InstanceListener>>(*claim));
}

// Claims from another thread while this one runs the loop that the first instance answers on.
template <class Until>
std::expected<inst::InstanceClaim, std::string> claim_while_looping(const std::filesystem::path& folder,
                                                                   const inst::Handover& launch, Until until,
                                                                   std::chrono::milliseconds wait = 5s) {
    auto second = std::async(std::launch::async, [&] { return ld::UnixSocketInstance::claim(folder, launch, wait); });
    auto deadline = std::chrono::steady_clock::now() + wait + 2s;
    while (second.wait_for(0ms) != std::future_status::ready || !until()) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(5ms);
        if (std::chrono::steady_clock::now() > deadline) break;
    }
    return second.get();
}

// A first instance in a private folder that collects the launches handed to it.
struct Listening {
    testsupport::TempDir dir;
    std::filesystem::path folder = private_folder(dir);
    std::unique_ptr<inst::InstanceListener> first = take_first(folder);
    std::vector<inst::Handover> received;

    Listening() {
        if (first) first->listen([this](inst::Handover h) { received.push_back(std::move(h)); });
    }
};

}  // namespace

TEST(InstanceSocket, SecondLaunchIsHandedToTheFirst) {
    Listening l;
    ASSERT_TRUE(l.first);
    auto& folder = l.folder;
    auto& received = l.received;

    struct stat st {};
    ASSERT_EQ(stat((folder / "instance.sock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    for (int i = 0; i < 2; ++i) {
        inst::Handover launch{{"--minimized", "dalsi " + std::to_string(i)}, "/home/u"};
        auto second = claim_while_looping(folder, launch, [&] { return received.size() == static_cast<std::size_t>(i + 1); });
        ASSERT_TRUE(second) << second.error();
        EXPECT_TRUE(std::holds_alternative<inst::HandedOver>(*second));
        ASSERT_EQ(received.size(), static_cast<std::size_t>(i + 1));
        EXPECT_EQ(received[i].args, launch.args);
        EXPECT_EQ(received[i].cwd, "/home/u");
    }
}

// The launcher's tokens of the second launch reach the first instance, so its window can take the focus.
TEST(InstanceSocket, TheLaunchersTokensTravelWithTheLaunch) {
    Listening l;
    ASSERT_TRUE(l.first);
    auto& folder = l.folder;
    auto& received = l.received;
    const struct {
        const char* startup_id;
        const char* activation_token;
    } cases[] = {{"launcher-7_TIME4242", nullptr}, {nullptr, "wl-token-1"}, {"x_TIME1", "wl-2"}, {nullptr, nullptr}};
    for (const auto& c : cases) {
        for (auto [name, value] : {std::pair{"DESKTOP_STARTUP_ID", c.startup_id},
                                   std::pair{"XDG_ACTIVATION_TOKEN", c.activation_token}}) {
            if (value) setenv(name, value, 1); else unsetenv(name);
        }
        const auto before = received.size();
        auto second = claim_while_looping(folder, {{"--minimized"}, "/"}, [&] { return received.size() > before; });
        ASSERT_TRUE(second) << second.error();
        ASSERT_EQ(received.size(), before + 1);
        EXPECT_EQ(received.back().tokens.startup_id, c.startup_id ? c.startup_id : "");
        EXPECT_EQ(received.back().tokens.activation_token, c.activation_token ? c.activation_token : "");
        EXPECT_EQ(received.back().args, std::vector<std::string>{"--minimized"});
    }
    unsetenv("DESKTOP_STARTUP_ID");
    unsetenv("XDG_ACTIVATION_TOKEN");
    // A token that is not text makes the message no launch at all.
    EXPECT_FALSE(inst::decode_handover(R"({"args":[],"cwd":"/","startup_id":5})"));
    EXPECT_TRUE(inst::decode_handover(R"({"args":[],"cwd":"/"})"));
}

TEST(InstanceSocket, LeftoversOfAGoneInstanceDoNotBlockTheNextOne) {
    testsupport::TempDir dir;
    auto folder = private_folder(dir);
    std::ofstream(folder / "instance.sock") << "left by a crash";
    std::ofstream(folder / "instance.lock") << "";
    auto first = take_first(folder);
    ASSERT_TRUE(first);
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(folder / "instance.sock"));
    EXPECT_TRUE(take_first(folder));
}

TEST(InstanceSocket, FirstThatNeverAnswersMakesTheSecondFail) {
    testsupport::TempDir dir;
    auto folder = private_folder(dir);
    auto first = take_first(folder);  // holds the lock, but nobody runs its loop
    ASSERT_TRUE(first);
    auto started = std::chrono::steady_clock::now();
    auto second = ld::UnixSocketInstance::claim(folder, {{}, "/"}, 300ms);
    EXPECT_FALSE(second);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST(InstanceSocket, GarbageFromAPeerIsDroppedAndTheListenerGoesOn) {
    Listening l;
    ASSERT_TRUE(l.first);
    auto& folder = l.folder;
    auto& received = l.received;
    testsupport::LogCapture logs;

    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (folder / "instance.sock").c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(write(fd, "not json", 8), 8);
    shutdown(fd, SHUT_WR);
    for (int i = 0; i < 4000 && !logs.contains("nemá platný tvar"); ++i) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(logs.contains("nemá platný tvar"));
    char reply[8];
    EXPECT_EQ(read(fd, reply, sizeof reply), 0);  // no receipt
    close(fd);
    EXPECT_TRUE(received.empty());

    auto second = claim_while_looping(folder, {{"x"}, "/"}, [&] { return !received.empty(); });
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(received.size(), 1u);
}

TEST(InstanceSocket, ALaunchOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    Listening l;
    ASSERT_TRUE(l.first);
    auto& folder = l.folder;
    auto& received = l.received;
    testsupport::LogCapture logs;
    // Open the way on purpose, so that only the peer check stands between the other user and the window.
    chmod(l.dir.path().c_str(), 0755);
    chmod(folder.c_str(), 0755);
    chmod((folder / "instance.sock").c_str(), 0666);

    auto message = inst::encode_handover({{"--x"}, "/"});
    // Everything the child needs is made before the fork: a child of a threaded process must not allocate
    // (another thread may have held the allocator's lock at the fork).
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (folder / "instance.sock").c_str());
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(4);
        if (write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size())) _exit(5);
        shutdown(fd, SHUT_WR);
        char reply[8];
        _exit(read(fd, reply, sizeof reply) > 0 ? 6 : 0);  // no receipt for a stranger
    }
    int status = -1;
    for (int i = 0; i < 4000; ++i) {
        g_main_context_iteration(nullptr, FALSE);
        if (waitpid(child, &status, WNOHANG) == child) break;
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(logs.contains("spojení od jiného uživatele odmítnuto"));
}

TEST(InstanceSocket, AReleasedInstanceLetsTheNextLaunchBecomeTheFirst) {
    testsupport::TempDir dir;
    auto folder = private_folder(dir);
    auto first = take_first(folder);
    ASSERT_TRUE(first);
    first->listen([](inst::Handover) { ADD_FAILURE() << "a released instance takes no launch"; });

    first->release();

    auto next = take_first(folder);
    ASSERT_TRUE(next) << "the next launch runs as the one instance, not handed over";
    std::vector<inst::Handover> received;
    next->listen([&](inst::Handover h) { received.push_back(std::move(h)); });
    first->release();
    first.reset();
    EXPECT_TRUE(std::filesystem::exists(folder / "instance.sock")) << "the old one leaves the new one's socket alone";
    auto third = claim_while_looping(folder, {{"x"}, "/"}, [&] { return !received.empty(); });
    ASSERT_TRUE(third) << third.error();
    EXPECT_TRUE(std::holds_alternative<inst::HandedOver>(*third));
}

// A restart that could not start the new program takes the instance back: later launches are handed to it
// again instead of running beside it on the same queue. Once another launch has become the instance, that
// one keeps it.
TEST(InstanceSocket, AReleasedInstanceTakenBackReceivesLaunchesAgain) {
    Listening l;
    ASSERT_TRUE(l.first);
    l.first->release();
    ASSERT_TRUE(l.first->reclaim());
    ASSERT_TRUE(l.first->reclaim()) << "taking back what is held changes nothing";

    auto second = claim_while_looping(l.folder, {{"--minimized"}, "/home/u"}, [&] { return !l.received.empty(); });
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(std::holds_alternative<inst::HandedOver>(*second));
    ASSERT_EQ(l.received.size(), 1u);
    EXPECT_EQ(l.received[0].args, std::vector<std::string>{"--minimized"});

    l.first->release();
    auto other = take_first(l.folder);
    ASSERT_TRUE(other);
    const auto refused = l.first->reclaim();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "jiné spuštění se mezitím stalo běžící instancí");
    l.first.reset();
    EXPECT_TRUE(std::filesystem::exists(l.folder / "instance.sock")) << "the other instance's socket stays";
}
