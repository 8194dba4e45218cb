#pragma once

#include <string>
#include <vector>

namespace recorder_capture_windows::registry {

// Who uses the microphone now.
struct MicUsers {
    // Lower-case executable file names (chrome.exe) or package names, sorted by bytes, without duplicates,
    // never the program's own.
    std::vector<std::string> apps;
    // An active capture session whose process could not be named.
    bool unidentified = false;

    bool operator==(const MicUsers&) const = default;
};

// Where the meeting detector reads the microphone's users from.
class MicUsersProvider {
public:
    virtual ~MicUsersProvider() = default;
    // A copy of the latest answer; never blocks for longer than a copy takes.
    virtual MicUsers mic_users() const = 0;
};

// Sorts the names by bytes and removes duplicates.
void sort_unique(std::vector<std::string>& names);

}  // namespace recorder_capture_windows::registry
