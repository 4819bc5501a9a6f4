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

// `run_page_job` with any failure that escapes it turned into the renderer's crash message.
PageResult run_guarded_page_job(const weft::ParsedDocument& document, weft::InterpreterCache& cache, const weft::InterpreterSettings& settings,
                                const RenderOptions& options, const PageJob& job, const RasterFunction& raster);

}  // namespace leafmill
