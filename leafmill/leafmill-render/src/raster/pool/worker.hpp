#pragma once
// The loop every worker thread of a render pool runs.
#include "leafmill/raster/render_pool.hpp"

namespace leafmill {

// Receiving end of a worker's wake channel.
class WakeReceiver {
public:
    explicit WakeReceiver(std::shared_ptr<WakeState> state) : state_(std::move(state)) {}
    // Blocks until a wake-up; false once the sender is gone.
    bool receive();
    // Consumes a pending wake-up without blocking; false once the sender is gone.
    bool still_connected();

private:
    std::shared_ptr<WakeState> state_;
};

struct WorkerStart {
    std::uint64_t number = 0;
    weft::SharedBuffer document_bytes;
    RenderOptions options;
    std::shared_ptr<PoolShared> shared;
    WakeReceiver wake;
    std::shared_ptr<JobQueue> queue;
    SharedFlag stop;
};

void run_render_worker(WorkerStart start);

}  // namespace leafmill
