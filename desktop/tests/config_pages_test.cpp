#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "config/page_table.hpp"
#include "shell/page_store.hpp"
#include "ui_pages/embedded_pages.hpp"

namespace cfg = norvexia_recorder_lib::config;
namespace shell = norvexia_recorder_lib::shell;

namespace {

cfg::PageTable program_pages() {
    cfg::PageTable table;
    for (const auto& page : ui_pages::embedded_pages()) {
        table.push_back(cfg::PageEntry{std::string(page.path), page.compressed, page.size});
    }
    return table;
}

std::string read_source(const std::string& path) {
    std::ifstream in(std::string(NORVEXIA_UI_DIR) + path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(EmbeddedPages, TheFivePagesInPathOrder) {
    std::vector<std::string> paths;
    for (const auto& page : ui_pages::embedded_pages()) paths.emplace_back(page.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/ask.html", "/ask.js", "/index.html", "/main.js", "/style.css"}));
}

TEST(EmbeddedPages, EachDecompressesToItsSourceByteForByte) {
    for (const auto& page : program_pages()) {
        auto source = read_source(page.path);
        ASSERT_FALSE(source.empty()) << page.path;
        EXPECT_LT(page.compressed.size(), source.size() + 16) << page.path;
        auto body = shell::decompress_page(page);
        ASSERT_TRUE(body) << body.error().message;
        EXPECT_EQ(*body, source) << page.path;
        auto served = shell::serve_page(program_pages(), page.path);
        ASSERT_TRUE(served);
        EXPECT_EQ(served->body, source) << page.path;
    }
}

TEST(EmbeddedPages, ServingLooksOnlyInTheTable) {
    auto pages = program_pages();
    auto root = shell::serve_page(pages, "/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->mime_type, "text/html");
    EXPECT_EQ(root->body, read_source("/index.html"));
    auto with_query = shell::serve_page(pages, "/main.js?v=1#x");
    ASSERT_TRUE(with_query);
    EXPECT_EQ(with_query->mime_type, "text/javascript");
    EXPECT_EQ(shell::serve_page(pages, "/style.css")->mime_type, "text/css");
    for (const char* path : {"/missing.html", "/../CMakeLists.txt", "/index.html/", "index.html", "/INDEX.HTML"}) {
        EXPECT_FALSE(shell::serve_page(pages, path)) << path;
    }
}

TEST(EmbeddedPages, DamagedBytesAreAnErrorNotAPage) {
    auto pages = program_pages();
    auto page = pages[0];
    std::vector<unsigned char> damaged(page.compressed.begin(), page.compressed.end());
    damaged.resize(damaged.size() / 2);
    page.compressed = damaged;
    EXPECT_FALSE(shell::decompress_page(page));
    auto wrong_size = pages[0];
    wrong_size.size += 1;
    EXPECT_FALSE(shell::decompress_page(wrong_size));
}
