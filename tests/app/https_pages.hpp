#pragma once
// Pages over https on 127.0.0.1 at a port the system picks, served on the GTK main loop (so only
// while the test turns it) with a certificate the test made: a web context accepts them only once
// the test tells it to trust that certificate for a host name.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <map>
#include <stdexcept>
#include <string>

#include "support/made_certificate.hpp"

namespace tw::test {

class HttpsPages {
 public:
  HttpsPages() {
    auto made = make_loopback_certificate();
    GError* error = nullptr;
    certificate_ = g_tls_certificate_new_from_pem((made.certificate_pem + made.key_pem).c_str(), -1, &error);
    if (!certificate_) throw std::runtime_error(take_message(error));
    server_ = soup_server_new("tls-certificate", certificate_, nullptr);
    soup_server_add_handler(server_, nullptr, &HttpsPages::serve, this, nullptr);
    if (!soup_server_listen_local(server_, 0, static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_HTTPS |
                                                                                    SOUP_SERVER_LISTEN_IPV4_ONLY),
                                  &error))
      throw std::runtime_error(take_message(error));
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~HttpsPages() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
    g_object_unref(certificate_);
  }
  HttpsPages(const HttpsPages&) = delete;
  HttpsPages& operator=(const HttpsPages&) = delete;

  int port() const { return port_; }
  // "https://HOST:PORT" + path.
  std::string url(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + std::to_string(port_) + path;
  }
  void put(const std::string& path, std::string html) { pages_[path] = std::move(html); }
  int hits(const std::string& path) const {
    auto found = hits_.find(path);
    return found == hits_.end() ? 0 : found->second;
  }
  void trust_in(WebKitWebContext* context, const char* host) const {
    webkit_web_context_allow_tls_certificate_for_host(context, certificate_, host);
  }

 private:
  static std::string take_message(GError* error) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return message;
  }
  static void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
    auto& self = *static_cast<HttpsPages*>(data);
    ++self.hits_[path];
    auto page = self.pages_.find(path);
    if (page == self.pages_.end()) {
      soup_server_message_set_status(message, 404, nullptr);
      return;
    }
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/html; charset=utf-8", SOUP_MEMORY_COPY, page->second.data(),
                                     page->second.size());
  }

  GTlsCertificate* certificate_ = nullptr;
  SoupServer* server_ = nullptr;
  int port_ = 0;
  std::map<std::string, std::string> pages_;  // main thread only, like the requests
  std::map<std::string, int> hits_;
};

}  // namespace tw::test
