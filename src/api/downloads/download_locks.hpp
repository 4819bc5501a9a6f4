#pragma once
// Per-key locks that keep two downloads of the same thing from running at once.
#include <memory>
#include <mutex>
#include <string_view>

namespace tw::downloads {

// A shared handle to the key's lock (keys compared byte for byte); the lock lives while some caller
// holds a handle. Lock it, work, unlock, drop the handle. The registry's own lock is never held while
// a key's lock is waited for.
std::shared_ptr<std::mutex> document_download_lock(std::string_view key);

}  // namespace tw::downloads
