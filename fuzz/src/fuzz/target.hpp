#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/temp_dir.hpp"

namespace norvexia_fuzz {

// A private folder for the files one target writes and reads back; removed with its contents at the end.
class Workspace {
public:
    const std::filesystem::path& root() const { return folder_.path(); }
    // Writes `bytes` to `name` in the workspace, replacing what was there, and gives its path.
    std::filesystem::path write(const std::string& name, std::span<const std::uint8_t> bytes) const;

private:
    testsupport::TempDir folder_;
};

// Ends the run as a fault: the invariant `what` does not hold for the current input, which is saved.
[[noreturn]] void fault(std::string_view what);

struct Target {
    std::string_view name;
    // Runs one input. True when the input was taken whole (read to its end, decoded): it is then kept as
    // material for further changes, which lets the runner reach past the first checks.
    bool (*run)(std::span<const std::uint8_t> input, const Workspace& workspace);
    // Words the changes insert: tags, keys and markers of the format.
    std::vector<std::string> dictionary;
    // Ogg input: the page checksums are recomputed after a change.
    bool ogg_pages = false;
    std::size_t max_size = 64 * 1024;
};

// Every target, by name.
const std::vector<Target>& targets();

// The targets of each reader family.
std::vector<Target> audio_targets();
std::vector<Target> answer_targets();
std::vector<Target> address_targets();

}  // namespace norvexia_fuzz
