/*
 * Builds the event body on the caller's thread and hands it to a detached thread that posts it
 * through post_import_event. A shared tally counts each thread before it is made and again when it
 * ends, which is what wait_for_import_events waits on.
 */
#include "auto_import/import_events.hpp"

#include <thread>

#include "auto_import/import_runner.hpp"
#include "auto_import/thread_tally.hpp"
#include "json/json.hpp"

namespace tw::auto_import {
namespace {

ThreadTally& event_threads() {
  static ThreadTally threads;
  return threads;
}

}  // namespace

void send_import_event(std::string_view kind, const std::optional<std::string>& context, std::uint64_t folders,
                       std::uint64_t files, std::uint64_t syllabi) {
  nlohmann::json body{{"kind", kind},   {"platform", "desktop"}, {"context", context.value_or("")},
                      {"folders", folders}, {"files", files},       {"syllabi", syllabi}};
  // Counted before the thread exists, so a wait that begins right after this call cannot miss it;
  // the catch below takes the count back.
  event_threads().started();
  try {
    std::thread([body = std::move(body)] {
      post_import_event(body);
      event_threads().ended();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to post from: the event is dropped, as a failed post would be.
    event_threads().ended();
  }
}

bool wait_for_import_events(std::chrono::milliseconds timeout) { return event_threads().wait_until_none(timeout); }

}  // namespace tw::auto_import
