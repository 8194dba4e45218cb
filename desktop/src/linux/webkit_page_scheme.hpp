#pragma once

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "config/page_table.hpp"

namespace norvexia_recorder_lib::linux {

// The pages are served under their own origin, "norvexia://localhost".
inline constexpr const char* kPageScheme = "norvexia";
inline constexpr std::string_view kPageOrigin = "norvexia://localhost";

// The address of the embedded page `path` ("index.html" or "/index.html").
std::string page_url(std::string_view path);

// True when `uri` is one of our pages (same scheme and host); anything else is outside the program.
bool is_own_page(std::string_view uri);

// Serves the embedded pages of `pages` from memory under the scheme of `context`, every response with
// `content_security_policy` as its Content-Security-Policy header. `pages` and the policy must outlive
// the web context.
void register_page_scheme(WebKitWebContext* context, const config::PageTable& pages,
                          const std::string& content_security_policy);

}  // namespace norvexia_recorder_lib::linux
