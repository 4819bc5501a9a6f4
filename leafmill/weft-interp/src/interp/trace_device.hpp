#pragma once
// A device that writes one JSON line per callback, in call order: the output of `weft trace`,
// the recorder of the interpreter's tests and fuzz target.
#include <functional>
#include <string>

#include "interp/device.hpp"

namespace weft {

class TraceDevice : public Device {
public:
    using LineSink = std::function<void(const std::string& line)>;
    explicit TraceDevice(LineSink sink) : sink_(std::move(sink)) {}

    void begin_marked_content(ByteSpan tag, std::optional<std::int32_t> mcid, const PropertyList* properties) override;
    void end_marked_content() override;
    void record_glyph(const Glyph& glyph, const Matrix& transform, const Matrix& glyph_transform, DrawMode mode) override;
    void push_clip_bounds(Path page_space_path) override;
    void pop_clip_bounds() override;
    void record_path_bounds(const Path& path, const Matrix& transform) override;
    void record_image_bounds(std::uint32_t width, std::uint32_t height, const Matrix& ctm) override;

private:
    LineSink sink_;
    std::string line_;  // reused for every line
};

}  // namespace weft
