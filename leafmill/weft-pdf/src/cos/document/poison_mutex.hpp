#pragma once
// A mutex that is marked poisoned when an exception unwinds through a holder, so that later users
// see the broken state as an error instead of reading half-updated data.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>

namespace weft {

class PoisonableMutex {
public:
    class Guard {
    public:
        explicit Guard(PoisonableMutex& owner) : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
        Guard(Guard&& other) noexcept = default;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
        }

    private:
        PoisonableMutex* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    // The held lock, or nothing when an earlier holder left the data broken.
    std::optional<Guard> lock() {
        Guard guard(*this);
        if (poisoned_) return std::nullopt;
        return guard;
    }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
};

}  // namespace weft
