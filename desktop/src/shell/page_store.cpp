#include "shell/page_store.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace norvexia_recorder_lib::shell {

std::expected<std::string, ShellError> decompress_page(const config::PageEntry& entry) {
    std::string out(entry.size, '\0');
    std::size_t size = out.size();
    auto result = BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(), &size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry.size) {
        return std::unexpected(ShellError{"page " + entry.path + " does not decompress to its recorded size"});
    }
    return out;
}

std::string mime_type_of(std::string_view path) {
    auto dot = path.rfind('.');
    auto ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    if (ext == "html") return "text/html";
    if (ext == "js") return "text/javascript";
    if (ext == "css") return "text/css";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    if (ext == "json") return "application/json";
    return "application/octet-stream";
}

std::expected<ServedPage, ShellError> serve_page(const config::PageTable& pages, std::string_view path) {
    auto cut = path.find_first_of("?#");
    if (cut != std::string_view::npos) path = path.substr(0, cut);
    if (path.empty() || path == "/") path = "/index.html";
    auto it = std::find_if(pages.begin(), pages.end(), [&](const config::PageEntry& e) { return e.path == path; });
    if (it == pages.end()) return std::unexpected(ShellError{"no page " + std::string(path)});
    auto body = decompress_page(*it);
    if (!body) return std::unexpected(body.error());
    return ServedPage{mime_type_of(path), std::move(*body)};
}

}  // namespace norvexia_recorder_lib::shell
