// The message of a job skipped for its time limit, in a file of its own: text read outside the pool
// words its skipped pages the same way without linking the pool.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "leafmill/raster/render_pool.hpp"

namespace leafmill {

std::string overrun_message(const PageJob& job, Clock::duration limit) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(limit - seconds);
    const float shown = std::max(static_cast<float>(seconds.count()) + static_cast<float>(nanos.count()) / 1e9f, 1.0f);
    return fmt::format("{}{} took longer than {} s and was skipped; the page may be damaged or extremely complex",
                       job.kind == kTextJob ? "text extraction for " : "", page_name(job),
                       static_cast<std::int64_t>(std::nearbyint(shown)));
}

}  // namespace leafmill
