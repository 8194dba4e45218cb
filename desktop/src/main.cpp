#include "config/page_table.hpp"
#include "entry/launch.hpp"
#include "entry/run.hpp"
#include "linux/gtk_platform.hpp"
#include "ui_pages/embedded_pages.hpp"

namespace {

norvexia_recorder_lib::config::PageTable program_pages() {
    norvexia_recorder_lib::config::PageTable table;
    for (const auto& page : ui_pages::embedded_pages()) {
        table.push_back({std::string(page.path), page.compressed, page.size});
    }
    return table;
}

}  // namespace

// Read by LeakSanitizer in sanitizer builds, ignored otherwise: GTK, fontconfig and the web engine keep
// process-lifetime caches that they never free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libjavascriptcoregtk\nleak:libwebkit2gtk\nleak:libgtk-3\nleak:libgdk-3\n"
           "leak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\nleak:libpango\nleak:libcairo\n"
           "leak:libharfbuzz\nleak:libepoxy\nleak:libEGL\nleak:libGL\nleak:libX11\n";
}

int main(int argc, char** argv) {
    norvexia_recorder_lib::linux::GtkPlatform platform;
    return norvexia_recorder_lib::entry::run(platform, norvexia_recorder_lib::entry::interim_hooks(), program_pages(),
                                             norvexia_recorder_lib::entry::parse_launch(argc, argv));
}
