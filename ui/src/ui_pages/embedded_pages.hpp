#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace ui_pages {

// One page as compiled into the program: its path under the page origin ("/index.html"), its bytes
// Brotli-compressed, and the size of the page once decompressed.
struct EmbeddedPage {
    std::string_view path;
    std::span<const unsigned char> compressed;
    std::size_t size;
};

// Every page of the windows, ordered by path.
std::span<const EmbeddedPage> embedded_pages();

}  // namespace ui_pages
