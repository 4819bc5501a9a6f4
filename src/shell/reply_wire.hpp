#pragma once
// The one wire form of a reply, shared by both hosts and twcall: {"ok":value}, {"bytes":"base64"} or
// {"err":"text"}, compact. An ordered record (JsonText) goes in verbatim, so its keys keep their
// declared order; ill-formed UTF-8 anywhere becomes U+FFFD; a reply the memory left cannot hold
// becomes {"err":"out of memory"}.
#include <string>

#include "core/wire_json.hpp"
#include "shell/dispatcher.hpp"

namespace tw {

std::string reply_wire(const Reply& reply);

}  // namespace tw
