#pragma once
// The process-wide registry of open raster sessions, by id. Its lock is held only for the map
// operation: no session lock is ever taken under it.
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "viewer/raster_session.hpp"

namespace tw::viewer {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

std::shared_ptr<RasterSession> raster_session_get(std::uint32_t id);
// Inserts (replacing any entry under the id); the poison text when the registry lock is poisoned.
Status raster_session_insert(std::uint32_t id, std::string path, std::shared_ptr<RasterSession> session);
// Removes the entry and clears its wants, which cancels its pool work and wakes its waiters.
void raster_session_close(std::uint32_t id);
// On the start of a page load in the main web view: closes every session.
void close_all_raster_sessions(std::string_view label, bool load_started);
// 0 when the registry is poisoned.
std::size_t open_raster_session_count();

// Test seams: poison or heal the registry lock; close every session.
void set_raster_sessions_poisoned_for_test(bool poisoned);
void close_every_raster_session_for_test();

}  // namespace tw::viewer
