#pragma once
// Deep links of the `tarnwell` scheme: a later launch whose only argument is such a URL becomes the
// current link and is announced with `deep-link://new-url`; the page reads it with
// `plugin:deep-link|get_current`.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/host.hpp"

namespace tw {

inline constexpr const char* kDeepLinkScheme = "tarnwell";

// Acts only on [program, url] with a URL of the configured scheme.
void handle_deep_link_args(Host& app, const std::vector<std::string>& args);

// The current links (serialized URLs), or none.
std::optional<std::vector<std::string>> current_deep_links();

void reset_deep_links_for_test();

}  // namespace tw
