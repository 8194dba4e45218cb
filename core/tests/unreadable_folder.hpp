#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

namespace recorder_core::testing {

// A folder that cannot be listed while this object lives (mode 0). `run` does its work on a thread that
// has given up the capabilities with which root ignores file modes (on Linux they belong to the thread), so
// the folder is unreadable to that work even when the tests run as root.
class UnreadableFolder {
public:
    explicit UnreadableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
        std::filesystem::permissions(folder_, std::filesystem::perms::none);
    }
    ~UnreadableFolder() { std::filesystem::permissions(folder_, std::filesystem::perms::owner_all); }
    UnreadableFolder(const UnreadableFolder&) = delete;
    UnreadableFolder& operator=(const UnreadableFolder&) = delete;

    template <typename Work> void run(Work work) const {
        std::thread thread([&work] {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[2]{};
            ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
            for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
            ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
            work();
        });
        thread.join();
    }

private:
    std::filesystem::path folder_;
};

}  // namespace recorder_core::testing
