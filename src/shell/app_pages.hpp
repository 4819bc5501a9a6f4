#pragma once
// The application's own pages (twapp://localhost/…), answered from the embedded assets.
#include "shell/scheme.hpp"

namespace tw {

SchemeResponse handle_app_page_request(const SchemeRequest& request);
void serve_app_page(SchemeRequest request, SchemeResponder respond);

}  // namespace tw
