#pragma once
// Storing into a per-document cache whose slots carry a weight: the lock is held for the insertion
// and for the trim only, and a cache over its limits is emptied down to the entry just stored.
#include <cstdint>
#include <limits>

#include "cos/document/poison_mutex.hpp"

namespace weft {

// False when the lock is poisoned.
template <class Map>
bool store_weighted(PoisonableMutex& mutex, Map& map, std::uint64_t& total, typename Map::key_type key,
                    typename Map::mapped_type slot, std::size_t max_count, std::uint64_t max_weight) {
    {
        auto guard = mutex.lock();
        if (!guard) return false;
        auto& stored = map[key];
        total -= std::min(total, stored.weight);
        if (__builtin_add_overflow(total, slot.weight, &total)) total = std::numeric_limits<std::uint64_t>::max();
        stored = std::move(slot);
    }
    auto guard = mutex.lock();
    if (!guard) return false;
    if (map.size() > max_count || total > max_weight) {
        auto kept = map.extract(key);
        map.clear();
        total = 0;
        if (!kept.empty()) {
            total = kept.mapped().weight;
            map.insert(std::move(kept));
        }
    }
    return true;
}

}  // namespace weft
