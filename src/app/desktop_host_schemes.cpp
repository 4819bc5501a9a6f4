// The desktop host's URI schemes: requests from the web view handed to their handlers, answers streamed back.
#include <gio/gunixinputstream.h>
#include <webkit2/webkit2.h>

#include <mutex>

#include "app/desktop_host.hpp"
#include "app/desktop_host_internal.hpp"

namespace tw {
namespace {

HeaderList request_headers(WebKitURISchemeRequest* request) {
  HeaderList out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return out;
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, headers);
  const char *name, *value;
  while (soup_message_headers_iter_next(&it, &name, &value)) out.emplace_back(name, value);
  return out;
}

// Both kinds of body become a stream of known length: a file is read through its descriptor, bytes
// from memory. Runs on the GTK main thread, by way of post_while_alive.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response) {
  GInputStream* stream;
  gint64 length;
  if (auto* file = std::get_if<StreamedFile>(&response.body)) {
    length = static_cast<gint64>(file->length());
    // TRUE makes the stream close the descriptor, so the file object has to give it up here.
    stream = g_unix_input_stream_new(file->release(), TRUE);
  } else {
    // The bytes move to the heap so that GBytes can point at them without a copy; its free
    // function deletes the vector when the last reference, held by the stream, goes.
    auto* bytes = new std::vector<std::uint8_t>(std::move(std::get<std::vector<std::uint8_t>>(response.body)));
    length = static_cast<gint64>(bytes->size());
    GBytes* gbytes = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                                [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                                bytes);
    stream = g_memory_input_stream_new_from_bytes(gbytes);
    g_bytes_unref(gbytes);
  }
  WebKitURISchemeResponse* out = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  std::string reason(reason_phrase(response.status));
  webkit_uri_scheme_response_set_status(out, static_cast<guint>(response.status),
                                        reason.empty() ? nullptr : reason.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(out, value.c_str());
  }
  // The response takes over the headers, hence no unref for them here.
  webkit_uri_scheme_response_set_http_headers(out, headers);
  webkit_uri_scheme_request_finish_with_response(request, out);
  g_object_unref(out);
}

// What the C callback gets as its data. Both pointers are borrowed: the handler belongs to
// scheme_handlers_, and the binding itself is freed by the destroy function given at registration.
struct SchemeBinding {
  DesktopHost* host;
  SchemeHandler* handler;
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* binding = static_cast<SchemeBinding*>(data);
  SchemeRequest r;
  r.uri = webkit_uri_scheme_request_get_uri(request);
  r.webview = label_of(webkit_uri_scheme_request_get_web_view(request));
  r.headers = request_headers(request);
  // The handler may answer after this callback has returned, so the request is kept until
  // finish_scheme_request has used it.
  g_object_ref(request);
  auto answered = std::make_shared<std::once_flag>();
  (*binding->handler)(std::move(r), [alive = binding->host->alive(), request, answered](SchemeResponse response) {
    // Only the first answer counts: a second would finish a request that is already finished and
    // let go of.
    std::call_once(*answered, [&] {
      // std::function needs a closure that can be copied, so the response sits behind a shared
      // pointer and is moved out once, on the main thread.
      auto shared = std::make_shared<SchemeResponse>(std::move(response));
      post_while_alive(alive, [request, shared] {
        finish_scheme_request(request, std::move(*shared));
        g_object_unref(request);
      });
    });
  });
}

}  // namespace

void DesktopHost::register_scheme(WebKitWebContext* context, const std::string& name, SchemeHandler handler) {
  // The binding keeps the handler's bare address, which stays the same when scheme_handlers_ grows
  // because the vector holds pointers.
  auto stored = std::make_unique<SchemeHandler>(std::move(handler));
  auto* binding = new SchemeBinding{this, stored.get()};
  webkit_web_context_register_uri_scheme(context, name.c_str(), on_scheme_request, binding,
                                         [](gpointer p) { delete static_cast<SchemeBinding*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  scheme_handlers_.push_back(std::move(stored));
}

}  // namespace tw
