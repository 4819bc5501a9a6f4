/*
 * Runs one page job, raster or text, and turns whatever happens into a PageResult: exceptions from
 * the work become error results marked as crashed. A raster job gets its geometry and render
 * settings worked out before the raster function is called; a text job wraps the extracted text
 * for sharing. Jobs tagged as isolated get their own settings and cache when the caller's would
 * not do.
 */
#include <exception>

#include <fmt/format.h>

#include "leafmill/panic_text.hpp"
#include "leafmill/raster/interpreter_settings.hpp"
#include "leafmill/raster/raster_geometry.hpp"
#include "paint/spare_words.hpp"

namespace leafmill {
namespace {

PageResult missing_page(const PageJob& job) { return error_result(page_name(job) + " does not exist"); }

// The settings of an isolated render when they must differ from the caller's.
bool needs_isolated_settings(const weft::InterpreterSettings& settings, const RenderOptions& options) {
    // Any one of these makes the caller's settings unfit for an isolated render; if none holds,
    // they can be used as they are.
    return !weft::list_empty(settings.second_list) || !weft::list_empty(settings.third_list) || options.use_system_fonts ||
           options.alternative_first_list;
}

weft::InterpreterSettings isolated_settings(const weft::InterpreterSettings& settings, const RenderOptions& options) {
    RenderOptions without_system_fonts = options;
    without_system_fonts.use_system_fonts = false;
    // Starting from the caller's copy keeps the rest, such as the warning sink and decode limit;
    // only the font provider and the lists are replaced.
    weft::InterpreterSettings isolated = settings;
    isolated.font_provider = make_interpreter_settings(without_system_fonts).font_provider;
    isolated.second_list = std::make_shared<const std::vector<std::string>>();
    isolated.third_list = std::make_shared<const std::vector<std::string>>();
    if (options.alternative_first_list) isolated.first_list = options.alternative_first_list;
    return isolated;
}

PageResult run_raster_job(const weft::ParsedDocument& document, weft::InterpreterCache& cache, const weft::InterpreterSettings& settings,
                          const RenderOptions& options, const PageJob& job, bool isolated, const RasterFunction& raster) {
    // Checked before the page is indexed, since the job may name a page the document does not
    // have.
    if (job.page >= document.pages.size()) return missing_page(job);
    const auto& page = document.pages[job.page];
    const auto geometry = raster_geometry(raster_page_points(page), job, options);
    if (!geometry) return error_result(geometry.error());

    weft::RenderSettings render;
    // Transparency wins over a page color for the background, and an isolated render ignores the
    // page color altogether.
    if (options.transparent_background) render.background = {0, 0, 0, 0};
    else if (options.page_color && !isolated) {
        // Maps a byte to the range 0 to 1: 255 gives 1 and 51 gives about 0.2.
        constexpr float kByte = 0.003921568859368563f;
        const auto& bytes = options.page_color->bytes;
        render.background = {bytes[0] * kByte, bytes[1] * kByte, bytes[2] * kByte, 1};
    }
    render.scale_x = render.scale_y = geometry->scale;
    render.width = geometry->width;
    render.height = geometry->height;
    render.offset_x = geometry->offset_x;
    render.offset_y = geometry->offset_y;
    // The flags differ from job to job, so they are set on a copy. Isolation can switch flag 2 off
    // but never on, and flag 3 carries the job's `quick`.
    weft::InterpreterSettings job_settings = settings;
    job_settings.context_flags[2] = settings.context_flags[2] && !isolated;
    job_settings.context_flags[3] = job.quick;
    if (!isolated) render.page_color = options.page_color;
    PageResult drawn;
    drawn.pixels = raster(document, page, cache, job_settings, render);
    drawn.width = render.width;
    drawn.height = render.height;
    return drawn;
}

PageResult run_text_job(const weft::ParsedDocument& document, const weft::InterpreterSettings& settings, const PageJob& job) {
    if (job.page >= document.pages.size()) return missing_page(job);
    try {
        auto text = text::extract_page_text({*document.objects, document.optional_content, document.pages}, job.page, settings, {});
        // The extractor's own message is dropped here; any text it returns in place of a page is
        // reported as a missing page.
        if (std::holds_alternative<std::string>(text)) return missing_page(job);
        PageResult result;
        result.page_text = std::make_shared<const text::PageText>(std::move(std::get<text::PageText>(text)));
        return result;
    } catch (...) {
        // Caught here and not left to run_page_job, so that the message names text extraction
        // instead of the renderer.
        return error_result(fmt::format("text extraction crashed on {}: {}", page_name(job), panic_payload_text(std::current_exception())), true);
    }
}

PageResult run_job_of_its_kind(const weft::ParsedDocument& document, weft::InterpreterCache& cache, const weft::InterpreterSettings& settings,
                               const RenderOptions& options, const PageJob& job, const RasterFunction& raster) {
    const bool isolated = (job.tag & kIsolatedRenderBit) != 0;
    if (isolated && needs_isolated_settings(settings, options)) {
        const weft::InterpreterSettings own_settings = isolated_settings(settings, options);
        // A fresh cache goes with the changed settings: nothing cached under the caller's settings
        // is used, and nothing from this render stays in the caller's cache.
        weft::InterpreterCache own_cache;
        return job.kind == kRasterJob ? run_raster_job(document, own_cache, own_settings, options, job, true, raster) : run_text_job(document, own_settings, job);
    }
    // An isolated job can get here too, when the settings need no change. `isolated` is still
    // passed on, so a raster job drops the page color and flag 2 all the same.
    return job.kind == kRasterJob ? run_raster_job(document, cache, settings, options, job, isolated, raster) : run_text_job(document, settings, job);
}

}  // namespace

void recycle_pixels(weft::Words pixels) { weft::keep_page_words(std::move(pixels)); }

PageResult error_result(std::string message, bool crashed) {
    PageResult result;
    result.message = std::move(message);
    result.crashed = crashed;
    return result;
}

PageResult run_page_job(const weft::ParsedDocument& document, weft::InterpreterCache& cache, const weft::InterpreterSettings& settings,
                        const RenderOptions& options, const PageJob& job, const RasterFunction& raster) {
    try {
        return run_job_of_its_kind(document, cache, settings, options, job, raster);
    } catch (...) {
        // The crashed mark matters to the caller: the inline path of the collector parses the
        // document again after such a result, before it runs another job.
        return error_result(fmt::format("renderer crashed on {}: {}", page_name(job), panic_payload_text(std::current_exception())), true);
    }
}

}  // namespace leafmill
