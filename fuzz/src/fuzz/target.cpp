#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "fuzz/target.hpp"

namespace norvexia_fuzz {

std::filesystem::path Workspace::write(const std::string& name, std::span<const std::uint8_t> bytes) const {
    const auto path = root() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) fault("the workspace cannot be written");
    return path;
}

void fault(std::string_view what) {
    std::fprintf(stderr, "fuzz: fault: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

const std::vector<Target>& targets() {
    static const std::vector<Target> all = [] {
        std::vector<Target> list;
        for (auto family : {audio_targets, answer_targets, address_targets}) {
            for (auto& t : family()) list.push_back(std::move(t));
        }
        return list;
    }();
    return all;
}

}  // namespace norvexia_fuzz
