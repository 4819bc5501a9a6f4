#pragma once
// One unit of render-pool work, the options every job of a pool receives, and `run_page_job`,
// which turns a job into pixels or a message within the renderer's size limits.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypt/secure_bytes.hpp"
#include "leafmill/text/page_text.h"
#include "raster/rasterize_page.hpp"
#include "paint/spare_words.hpp"

namespace leafmill {

struct TileRect {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const TileRect&) const = default;
};

enum JobKind : std::uint8_t { kRasterJob = 0, kTextJob = 1 };

// Bit 60 of a tag asks for an isolated render: no page colour, none of the caller's extra lists.
inline constexpr std::uint64_t kIsolatedRenderBit = std::uint64_t{1} << 60;

// A job is its own key in the pool's tables: every field counts, the scale by its bit pattern
// (0.0 and -0.0 are different jobs).
struct PageJob {
    std::uint64_t page = 0;  // 0-based
    std::uint64_t tag = 0;   // the viewer's scale x 65536, with the isolated-render bit
    std::optional<TileRect> tile;  // absent: the whole page
    float scale = 1;
    std::uint8_t kind = kRasterJob;
    bool quick = false;
};

// The job's page as commands, addresses and messages number it, from 1.
inline std::uint64_t page_number(const PageJob& job) { return job.page + 1; }
// "page N": how every message of the pool and its callers names the job's page.
inline std::string page_name(const PageJob& job) { return "page " + std::to_string(page_number(job)); }

bool operator==(const PageJob& a, const PageJob& b);
// Equal but for `quick`: how the scheduler decides which running jobs to cancel.
bool same_but_quick(const PageJob& a, const PageJob& b);
struct JobKeyHash {
    std::size_t operator()(const PageJob& job) const;
};

struct RenderOptions {
    std::optional<std::uint64_t> decode_limit;  // absent: 1 GiB
    std::optional<weft::PageColor> page_color;
    // Handed to every job's interpreter settings as they are; an isolated render drops the second
    // and third, and puts `alternative_first_list` in the first's place when it is given.
    weft::SharedList first_list, second_list, third_list;
    std::shared_ptr<const weft::SecureBytes> password;  // handed unchanged to every parse
    weft::SharedList alternative_first_list;            // null: absent
    bool context_flag_2 = false;  // the interpreter's second context flag: annotations by the print rules
    bool strict_scale = false;            // refuse a scale beyond the limits instead of reducing it
    bool transparent_background = false;  // start from a fully transparent page
    bool use_system_fonts = true;
    // Clears the interpreter's third context flag: a Highlight without an appearance is not filled.
    bool context_flag_3_off = false;
};

// A raster or text result (no `message`), or an error (`message`; `crashed` when a failure was caught).
struct PageResult {
    weft::Words pixels;  // R, G, B, A bytes per word, rows from the top
    std::uint32_t width = 0, height = 0;
    std::shared_ptr<const text::PageText> page_text;  // a text job's result
    std::optional<std::string> message;
    bool crashed = false;
};

PageResult error_result(std::string message, bool crashed = false);

// Hands a result's pixel buffer back once its owner is done with it: later jobs of any pool draw
// into it instead of new memory, which costs page faults. It is kept while it can serve a page a
// render worker now draws, within two such pages a worker; otherwise it is freed.
void recycle_pixels(weft::Words pixels);

// What draws a page: `weft::rasterize_page`, or a replacement in tests. It returns the page's
// pixels, width x height words of the render settings.
using RasterFunction = std::function<weft::Words(const weft::ParsedDocument&, const weft::PageInfo&, weft::InterpreterCache&,
                                                 const weft::InterpreterSettings&, const weft::RenderSettings&)>;

// Runs one job on the calling thread. Refusals and caught failures come back as messages.
PageResult run_page_job(const weft::ParsedDocument& document, weft::InterpreterCache& cache, const weft::InterpreterSettings& settings,
                        const RenderOptions& options, const PageJob& job, const RasterFunction& raster = weft::rasterize_page);

}  // namespace leafmill
