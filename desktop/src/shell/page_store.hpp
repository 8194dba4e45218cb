#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "config/page_table.hpp"
#include "shell/shell_error.hpp"

namespace norvexia_recorder_lib::shell {

struct ServedPage {
    std::string mime_type;
    std::string body;
};

// The page at `path` ("/" means "/index.html"; a query or fragment is ignored), decompressed. An unknown
// path is an error: nothing outside the table is ever served.
std::expected<ServedPage, ShellError> serve_page(const config::PageTable& pages, std::string_view path);

// The Brotli-compressed bytes of `entry`, decompressed; its recorded size must match.
std::expected<std::string, ShellError> decompress_page(const config::PageEntry& entry);

// The content type of a page by its extension.
std::string mime_type_of(std::string_view path);

}  // namespace norvexia_recorder_lib::shell
