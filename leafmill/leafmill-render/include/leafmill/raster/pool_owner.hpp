#pragma once
// What the collector thread needs of the pool's owner, and the collector itself.
#include <memory>

#include "leafmill/raster/render_pool.hpp"

namespace leafmill {

// The owner's pool lock, held while this lives.
class PoolLease {
public:
    virtual ~PoolLease() = default;
    virtual RenderPool& pool() = 0;
};

class PoolOwner {
public:
    virtual ~PoolOwner() = default;
    // The pool under the owner's pool lock; null when that lock is poisoned.
    virtual std::unique_ptr<PoolLease> lock_pool() = 0;
    // Takes the owner's own lock (never while the pool lock is held by the caller), stores the
    // outcome when its want is listed and it fits the pixel budget, plans the next jobs and wakes
    // the owner's waiters. An outcome dropped for the budget must hold its want back from
    // scheduling until the stored bytes go down or the want list is replaced, or a raster larger
    // than the budget renders again and again. False ends the collector.
    virtual bool deliver(JobOutcome outcome) = 0;
};

// The body of the collector thread: delivers results, enforces the time limit, replaces workers
// that overran it and runs jobs itself for an inline pool. Ends once the owner is gone.
void run_pool_collector(std::weak_ptr<PoolOwner> owner);
// Starts it as "pdf-raster-collect"; false when the thread could not be made.
bool start_pool_collector(std::weak_ptr<PoolOwner> owner);

}  // namespace leafmill
