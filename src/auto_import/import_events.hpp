#pragma once
// Auto-import events told to the service (a scan, watching switched on or off): each one posted from
// a short thread of its own, its outcome ignored.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::auto_import {

// Posts {kind, platform "desktop", context ("" for none), folders, files, syllabi}. Returns at once;
// the post runs on a detached thread.
void send_import_event(std::string_view kind, const std::optional<std::string>& context, std::uint64_t folders,
                       std::uint64_t files, std::uint64_t syllabi);

// Test seam: waits until every event thread started so far has ended (false on time-out).
bool wait_for_import_events(std::chrono::milliseconds timeout);

}  // namespace tw::auto_import
