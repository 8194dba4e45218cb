#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norvexia_recorder_lib::config {

// One embedded page: its path under the page origin ("/index.html"), its Brotli-compressed bytes (which
// live as long as the program) and its decompressed size.
struct PageEntry {
    std::string path;
    std::span<const unsigned char> compressed;
    std::size_t size = 0;
};

// The embedded pages, ordered by path; lookups are by exact path.
using PageTable = std::vector<PageEntry>;

}  // namespace norvexia_recorder_lib::config
