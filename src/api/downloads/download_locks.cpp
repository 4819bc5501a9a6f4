/*
 * Keeps a process-wide table of one mutex per key, held weakly, so the callers' handles alone keep
 * a lock alive.
 */
#include "api/downloads/download_locks.hpp"

#include <map>
#include <string>

namespace tw::downloads {

std::shared_ptr<std::mutex> document_download_lock(std::string_view key) {
  static std::mutex registry_mutex;
  static auto* registry = new std::map<std::string, std::weak_ptr<std::mutex>, std::less<>>;
  std::lock_guard lock(registry_mutex);
  // Dropping dead entries on each call keeps the table from growing with every key ever used.
  std::erase_if(*registry, [](const auto& entry) { return entry.second.expired(); });
  if (auto it = registry->find(key); it != registry->end())
    if (auto alive = it->second.lock()) return alive;
  auto fresh = std::make_shared<std::mutex>();
  (*registry)[std::string(key)] = fresh;
  return fresh;
}

}  // namespace tw::downloads
