#include <future>
#include <memory>

#include "shell/app_schemes.hpp"
#include "shell/headless_host.hpp"

namespace tw {

SchemeResponse HeadlessHost::fetch(const std::string& uri, const std::string& webview) {
  const auto colon = uri.find(':');
  const auto handler = app_schemes().find(uri.substr(0, colon == std::string::npos ? 0 : colon));
  if (handler == app_schemes().end()) {
    SchemeResponse missing;
    missing.status = 404;
    return missing;
  }
  // As the desktop shell does, the handler is called on the loop thread and may answer from any thread.
  auto answered = std::make_shared<std::promise<SchemeResponse>>();
  auto response = answered->get_future();
  post([answered, uri, webview, serve = handler->second] {
    serve(SchemeRequest{uri, webview, {}}, [answered](SchemeResponse r) { answered->set_value(std::move(r)); });
  });
  return response.get();
}

}  // namespace tw
