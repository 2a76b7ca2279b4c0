/*
 * Answers each request on the app scheme from the embedded asset table. register_app_scheme
 * installs serve as the scheme's handler and marks the scheme secure and CORS-enabled. serve
 * checks the URI's authority, maps the path to an asset through asset_for_request_path, and
 * returns the asset's bytes with status 200 and its MIME type.
 */
#include "shell/app_scheme.h"

#include <webkit2/webkit2.h>

#include <string>

#include "shell/app_origin.h"
#include "shell/assets.h"

namespace morvane::shell {

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string const uri = webkit_uri_scheme_request_get_uri(request);
    std::string const prefix = std::string{kAppScheme} + "://" + std::string{kAppHost};
    char const* path = webkit_uri_scheme_request_get_path(request);
    if (uri.compare(0, prefix.size(), prefix) != 0 ||
        (uri.size() > prefix.size() && uri[prefix.size()] != '/' && uri[prefix.size()] != '?')) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host in %s", uri.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // A request without a path is served as "/", which gives index.html.
    Asset const& asset = asset_for_request_path(path != nullptr ? path : "/");
    // The bytes are part of the program image: the stream borrows them.
    GInputStream* stream = g_memory_input_stream_new_from_data(asset.data, static_cast<gssize>(asset.size), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.size));
    std::string const mime{asset.mime_type};
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    // Also as a header, so that the page's own fetches see the type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The local references are dropped once the request has been finished with the response.
    g_object_unref(response);
    g_object_unref(stream);
}

} // namespace

void register_app_scheme(WebKitWebContext* context) {
    std::string const scheme{kAppScheme};
    // Null user data and destroy notify, because serve keeps no state of its own.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace morvane::shell
