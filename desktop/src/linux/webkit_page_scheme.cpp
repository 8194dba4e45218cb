#include "linux/webkit_page_scheme.hpp"

#include <libsoup/soup.h>

#include "linux/shell_log.hpp"
#include "logging/log.hpp"
#include "shell/guarded.hpp"
#include "shell/page_store.hpp"

namespace norvexia_recorder_lib::linux {

namespace {

struct SchemeData {
    const config::PageTable* pages;
    const std::string* policy;
};

void fail(WebKitURISchemeRequest* request, const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void answer_request(WebKitURISchemeRequest* request, gpointer user_data) {
    const auto* data = static_cast<const SchemeData*>(user_data);
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_own_page(uri)) {
        fail(request, "unknown address");
        return;
    }
    auto page = shell::serve_page(*data->pages, webkit_uri_scheme_request_get_path(request));
    if (!page) {
        recorder_core::logging::logger(kLogTarget)->debug("stránka nenalezena: {}", page.error().message);
        fail(request, page.error().message.c_str());
        return;
    }
    auto size = page->body.size();
    GBytes* bytes = g_bytes_new(page->body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, page->mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", data->policy->c_str());
    soup_message_headers_append(headers, "Content-Type", (page->mime_type + "; charset=utf-8").c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// Every request is finished, also when serving it throws (a page that cannot be decompressed in memory).
void serve(WebKitURISchemeRequest* request, gpointer user_data) {
    const bool served = shell::guarded("stránka okna", false, [request, user_data] {
        answer_request(request, user_data);
        return true;
    });
    if (!served) fail(request, "internal error");
}

void free_scheme_data(gpointer data) { delete static_cast<SchemeData*>(data); }

}  // namespace

std::string page_url(std::string_view path) {
    std::string url(kPageOrigin);
    if (!path.starts_with('/')) url += '/';
    url += path;
    return url;
}

bool is_own_page(std::string_view uri) {
    if (!uri.starts_with(kPageOrigin)) return false;
    auto rest = uri.substr(kPageOrigin.size());
    // "norvexia://localhost.evil" or "norvexia://localhost:80" are other origins.
    return rest.empty() || rest.starts_with('/') || rest.starts_with('?') || rest.starts_with('#');
}

void register_page_scheme(WebKitWebContext* context, const config::PageTable& pages,
                          const std::string& content_security_policy) {
    webkit_web_context_register_uri_scheme(context, kPageScheme, serve, new SchemeData{&pages, &content_security_policy},
                                           free_scheme_data);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
}

}  // namespace norvexia_recorder_lib::linux
