#pragma once
// Host parsing of the WHATWG URL standard: domains through UTS #46 (ICU), IPv4 in every numeric form,
// IPv6 with compression, and the opaque hosts of non-special schemes. Results are serialised hosts.
#include <optional>
#include <string>
#include <string_view>

#include "url/url_result.hpp"

namespace tw {

// `input` is the raw host text of the URL (percent-encoded bytes allowed); `opaque` for non-special
// schemes. The error is a short reason.
UrlResult<std::string> parse_url_host(std::string_view input, bool opaque);

// UTF-8 percent-encoding of one byte: kept as is unless it is in the set, then %XX (upper-case hex).
enum class PercentSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component };
void append_percent_encoded(std::string& out, unsigned char c, PercentSet set);

}  // namespace tw
