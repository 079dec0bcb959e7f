/*
 * Answers WebKit's requests on the app's scheme out of the stored documents. Registration hands
 * WebKit the serve callback with a pointer to the configuration; each request is then cut down to
 * a path, looked up, and finished once, with a not-found error or a response held in memory.
 * Requests share nothing but that configuration, which is only read.
 */
#include "gui/src/shell/scheme.hpp"

#include "client/src/lib/log.hpp"
#include "gui/src/shell/documents.hpp"

#include <string>

namespace omvela::shell {
namespace {

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& config = *static_cast<const ShellConfig*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string origin = std::string(kOrigin) + "/";
  // Starts out as the failure, so an address outside the origin ends in the same not-found answer
  // as an unknown path.
  std::expected<ServedDocument, std::string> document = std::unexpected("no document " + uri);
  if (uri.starts_with(origin)) {
    // Only the path counts: a query or a fragment names the same document.
    auto path = uri.substr(origin.size() - 1);
    path = path.substr(0, path.find_first_of("?#"));
    document = serve_document(path);
  }
  if (!document) {
    log::warn("omvela::shell", "{}", document.error());
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, document.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(document->body.size());
  // Copies the body: WebKit may still read the stream after this function has returned and its
  // document is gone.
  GBytes* bytes = g_bytes_new(document->body.data(), document->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, std::string(document->content_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(document->content_type).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (document->is_page)
    soup_message_headers_append(headers, "Content-Security-Policy", config.content_security_policy.c_str());
  // The response takes over the headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const ShellConfig& config) {
  // The callback gets the pointer itself, not a copy, and no destroy function, so the
  // configuration stays the caller's.
  webkit_web_context_register_uri_scheme(context, kScheme, serve, const_cast<ShellConfig*>(&config), nullptr);
  // A secure origin of its own: the page's local storage and 'self' in the policy work
  // as on an ordinary site.
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace omvela::shell
