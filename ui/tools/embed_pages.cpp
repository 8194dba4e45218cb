// Build tool: compresses the window pages with Brotli and writes them as one C++ source file holding the
// page table. Usage: embed_pages <output.cpp> <source folder> <page file>...
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>

namespace {

struct Page {
    std::string path;
    std::string source;
    std::vector<unsigned char> compressed;
};

bool read_file(const std::string& name, std::string& out) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool compress(const std::string& source, std::vector<unsigned char>& out) {
    std::size_t size = BrotliEncoderMaxCompressedSize(source.size());
    if (size == 0) size = source.size() + 1024;
    out.resize(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, source.size(),
                               reinterpret_cast<const uint8_t*>(source.data()), &size, out.data())) {
        return false;
    }
    out.resize(size);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <output.cpp> <source folder> <page file>...\n", argv[0]);
        return 2;
    }
    std::vector<Page> pages;
    for (int i = 3; i < argc; ++i) {
        Page page{std::string("/") + argv[i], {}, {}};
        std::string file = std::string(argv[2]) + "/" + argv[i];
        if (!read_file(file, page.source)) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 1;
        }
        if (!compress(page.source, page.compressed)) {
            std::fprintf(stderr, "cannot compress %s\n", file.c_str());
            return 1;
        }
        pages.push_back(std::move(page));
    }
    std::sort(pages.begin(), pages.end(), [](const Page& a, const Page& b) { return a.path < b.path; });

    std::ostringstream out;
    out << "// Generated at build time from the page files; do not edit.\n"
        << "#include \"ui_pages/embedded_pages.hpp\"\n\nnamespace ui_pages {\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < pages.size(); ++i) {
        out << "const unsigned char page_" << i << "[] = {";
        for (std::size_t b = 0; b < pages[i].compressed.size(); ++b) {
            if (b % 24 == 0) out << "\n    ";
            out << static_cast<unsigned>(pages[i].compressed[b]) << ",";
        }
        out << "\n};\n\n";
    }
    out << "const EmbeddedPage pages[] = {\n";
    for (std::size_t i = 0; i < pages.size(); ++i) {
        out << "    {\"" << pages[i].path << "\", page_" << i << ", " << pages[i].source.size() << "},\n";
    }
    out << "};\n\n}  // namespace\n\nstd::span<const EmbeddedPage> embedded_pages() { return pages; }\n\n"
        << "}  // namespace ui_pages\n";

    std::string tmp = std::string(argv[1]) + ".tmp";
    {
        std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file) {
            std::fprintf(stderr, "cannot write %s\n", tmp.c_str());
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), argv[1]) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
