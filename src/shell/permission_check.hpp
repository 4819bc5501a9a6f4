#pragma once
// The check every call from a page passes before it reaches a command, in every host. `plugin:`
// commands need a grant for the calling webview or window and origin; the program's own commands are
// open to the application's own pages and refused to remote ones.
#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

#include "context/permissions.hpp"
#include "core/result.hpp"
#include "shell/local_origin.hpp"

namespace tw {

struct CallOrigin {
  std::string webview = "main";
  std::string window = "main";
  std::string page_url = std::string(kStartPageUrl);  // the calling page; see is_local_origin
};

// The check against the given permission data. Refusals read "Command X not allowed by ACL".
// A remote page may emit through `plugin:event|emit` only the result events of its import window.
Status check_permission(const PermissionAuthority& authority, const CallOrigin& origin, std::string_view command,
                        const nlohmann::json& args);
// The same against the process's application context.
Status check_permission(const CallOrigin& origin, std::string_view command, const nlohmann::json& args);

// The opener opens only URLs that its global scope allows (mail, telephone, HTTP and HTTPS links).
// Error: "Not allowed to open URL " + url.
Status check_opener_url(const PermissionAuthority& authority, std::string_view url);

}  // namespace tw
