/*
 * Decodes bit-packed mesh data into pieces with a value per corner, then turns the pieces into
 * patches with an RGB colour per corner. The reading functions share one MeshReader whose bit
 * position moves with each read, so the order of their calls is the layout of the data. When data
 * runs out or a flag makes no sense they simply return, and the pieces finished so far stand.
 * Painting copies the corner colours of a mesh without a function, and subdivides pieces through
 * MeshSplitter when a function supplies the colours.
 */
#include "color/mesh_shading.hpp"

#include <cmath>
#include <span>

#include "color/shading.hpp"
#include "filters/filter_chain.hpp"

namespace weft {
namespace {

// The boundary points of a patch in the order its data gives them: p00 p01 p02 p03 p13 p23
// p33 p32 p31 p30 p20 p10.
constexpr std::array<std::size_t, 12> kMeshBoundaryOrder = {0, 1, 2, 3, 7, 11, 15, 14, 13, 12, 8, 4};
// The inner points of a tensor patch in data order: p11 p12 p22 p21.
constexpr std::array<std::size_t, 4> kMeshInnerOrder = {5, 6, 10, 9};

// MSB-first bits of mesh data; a read past the end fails.
class MeshBits {
public:
    // Keeps a view of the bytes, not a copy, so the data has to outlive the reader.
    explicit MeshBits(std::span<const std::uint8_t> data) : data_(data) {}
    std::optional<std::uint64_t> read(int count) {
        // Checked before any bit is taken, so a failed read leaves the position where it was.
        if (bit_ + static_cast<std::size_t>(count) > data_.size() * 8) return std::nullopt;
        std::uint64_t value = 0;
        // Bit 10, for example, is in byte 1 (10 >> 3) and is shifted down by 7 - 2 = 5.
        for (int i = 0; i < count; ++i, ++bit_) value = value << 1 | ((data_[bit_ >> 3] >> (7 - (bit_ & 7))) & 1U);
        return value;
    }
    // Rounds up to a byte boundary: 13 becomes 16, while 16 stays 16.
    void align() { bit_ = (bit_ + 7) & ~std::size_t{7}; }

private:
    std::span<const std::uint8_t> data_;
    std::size_t bit_ = 0;
};

struct MeshVertex {
    Point point;
    MeshValue value{};
};

class MeshReader {
public:
    MeshReader(std::span<const std::uint8_t> data, const Shading& shading) : bits_(data), shading_(shading) {}

    std::optional<std::uint64_t> flag() { return bits_.read(shading_.flag_bits); }
    std::optional<Point> point() {
        // Declarators in one declaration are initialised left to right, so x takes the first bits
        // and y the next.
        const auto x = bits_.read(shading_.coordinate_bits), y = bits_.read(shading_.coordinate_bits);
        if (!x || !y) return std::nullopt;
        return Point{decoded(*x, 0, shading_.coordinate_bits), decoded(*y, 1, shading_.coordinate_bits)};
    }
    // The colour (or function input) at a vertex or corner.
    std::optional<MeshValue> value() {
        // With a function the data carries a single input per vertex instead of a full set of
        // colour components.
        const std::size_t count = shading_.function ? 1 : shading_.space->components;
        std::array<double, kMaxMeshComponents> components{};
        for (std::size_t i = 0; i < count; ++i) {
            const auto raw = bits_.read(shading_.component_bits);
            if (!raw) return std::nullopt;
            components[i] = decoded(*raw, 2 + i, shading_.component_bits);
        }
        if (shading_.function) return MeshValue{static_cast<float>(components[0]), 0, 0};
        const Rgb rgb = to_rgb(*shading_.space, std::span<const double>(components.data(), count));
        return MeshValue{rgb.r, rgb.g, rgb.b};
    }
    std::optional<MeshVertex> vertex() {
        const auto p = point();
        const auto v = p ? value() : std::nullopt;
        if (!v) return std::nullopt;
        return MeshVertex{*p, *v};
    }
    void align() { bits_.align(); }

private:
    // Maps a raw integer linearly onto its decode range: pair 0 is x, pair 1 is y, and pair 2 + i
    // is component i. With 8 bits and a range of -100 to 100, raw 0 gives -100 and raw 255 gives
    // 100. The divisor is computed as a double, so wide samples need no integer shift.
    double decoded(std::uint64_t raw, std::size_t pair, int bits) const {
        const double low = shading_.mesh_decode[2 * pair], high = shading_.mesh_decode[2 * pair + 1];
        return low + static_cast<double>(raw) * (high - low) / (std::ldexp(1.0, bits) - 1);
    }

    MeshBits bits_;
    const Shading& shading_;
};

// Repeats the first vertex as the fourth corner, in points and values alike, so the side between
// those two corners has no length and the four-sided piece covers a triangle.
MeshPiece triangle(const MeshVertex& a, const MeshVertex& b, const MeshVertex& c) {
    return {bilinear_patch({a.point, b.point, c.point, a.point}), {a.value, b.value, c.value, a.value}};
}

// Free-form triangles: each vertex's flag starts a triangle or continues one of the last.
void read_free_triangles(MeshReader& reader, std::vector<MeshPiece>& pieces) {
    std::array<MeshVertex, 3> last{};
    bool started = false;
    while (pieces.size() < kMaxMeshPieces) {
        const auto flag = reader.flag();
        const auto v = flag ? reader.vertex() : std::nullopt;
        // Each vertex record, flag included, is padded to a whole number of bytes.
        reader.align();
        if (!v) return;
        if (*flag == 0) {
            std::array<MeshVertex, 3> fresh{*v, {}, {}};
            for (std::size_t k = 1; k < 3; ++k) {
                const auto more = reader.flag() ? reader.vertex() : std::nullopt;  // their flags are ignored
                reader.align();
                if (!more) return;
                fresh[k] = *more;
            }
            last = fresh;
            started = true;
        } else if (started && (*flag == 1 || *flag == 2)) {
            // After a triangle A B C, a new vertex D gives B C D for flag 1 and A C D for flag 2.
            last = *flag == 1 ? std::array<MeshVertex, 3>{last[1], last[2], *v} : std::array<MeshVertex, 3>{last[0], last[2], *v};
        } else {
            return;
        }
        pieces.push_back(triangle(last[0], last[1], last[2]));
    }
}

// Lattice triangles: rows of vertices, each pair of rows cut into two triangles per cell.
void read_lattice(MeshReader& reader, std::size_t per_row, std::vector<MeshPiece>& pieces) {
    std::vector<MeshVertex> above, row;
    while (pieces.size() < kMaxMeshPieces) {
        row.clear();
        for (std::size_t k = 0; k < per_row; ++k) {
            const auto v = reader.vertex();
            reader.align();
            if (!v) return;
            row.push_back(*v);
        }
        // The first row has nothing above it and adds no pieces; each later row adds 2 * (per_row
        // - 1). A row cut short returns before this loop and adds none.
        for (std::size_t k = 0; !above.empty() && k + 1 < per_row; ++k) {
            pieces.push_back(triangle(above[k], above[k + 1], row[k]));
            pieces.push_back(triangle(above[k + 1], row[k + 1], row[k]));
        }
        // The finished row becomes the one above, and the older vector is cleared and reused for
        // the next row.
        std::swap(above, row);
    }
}

// Coons (tensor false) and tensor patches: a flag above 0 takes one side of the previous patch
// as the first side of the next.
void read_patches(MeshReader& reader, bool tensor, std::vector<MeshPiece>& pieces) {
    std::optional<MeshPiece> previous;
    while (pieces.size() < kMaxMeshPieces) {
        const auto flag = reader.flag();
        // A flag above 0 needs an earlier patch to borrow from, so the first patch must carry flag
        // 0.
        if (!flag || *flag > 3 || (*flag > 0 && !previous)) return;
        MeshPiece piece{};
        std::size_t first_read = 0, first_value = 0;
        if (*flag > 0) {
            // Sides start at every third boundary point. Flag 2 starts at 6, so p33 p32 p31 p30
            // become the new p00 p01 p02 p03, with the values of corners 2 and 3. Flag 3 starts at
            // 9 and wraps round to p00 and value 0.
            const std::size_t side = static_cast<std::size_t>(*flag) * 3;
            for (std::size_t k = 0; k < 4; ++k) piece.points[kMeshBoundaryOrder[k]] = previous->points[kMeshBoundaryOrder[(side + k) % 12]];
            piece.values[0] = previous->values[*flag];
            piece.values[1] = previous->values[(*flag + 1) % 4];
            first_read = 4;
            first_value = 2;
        }
        // A flag of 0 reads all 12 boundary points and 4 values; any other reads 8 points and 2
        // values.
        for (std::size_t k = first_read; k < 12; ++k) {
            const auto p = reader.point();
            if (!p) return;
            piece.points[kMeshBoundaryOrder[k]] = *p;
        }
        if (tensor) {
            for (const std::size_t at : kMeshInnerOrder) {
                const auto p = reader.point();
                if (!p) return;
                piece.points[at] = *p;
            }
        } else {
            // Runs once all twelve boundary points are in place, since a Coons patch stores no
            // inner points and they follow from its boundary.
            set_coons_inner_points(piece.points);
        }
        for (std::size_t k = first_value; k < 4; ++k) {
            const auto v = reader.value();
            if (!v) return;
            piece.values[k] = *v;
        }
        // Padding comes only at the end of a patch; its flag, points and values are packed without
        // gaps.
        reader.align();
        pieces.push_back(piece);
        previous = piece;
    }
}

// Corner 0 lies at u, v = (0, 0), corner 1 at (0, 1), corner 2 at (1, 1) and corner 3 at (1, 0).
MeshValue bilinear_value(const std::array<MeshValue, 4>& c, double u, double v) {
    MeshValue out{};
    for (std::size_t i = 0; i < 3; ++i)
        out[i] = static_cast<float>((1 - u) * (1 - v) * c[0][i] + (1 - u) * v * c[1][i] + u * v * c[2][i] + u * (1 - v) * c[3][i]);
    return out;
}

// Splits pieces whose colours come through a function until bilinear colours between their
// corners follow it, or they are smaller than a pixel or two.
class MeshSplitter {
public:
    MeshSplitter(const Shading& shading, const Matrix& to_device, const std::atomic<bool>* cancel, std::vector<MeshPatch>& out)
        : shading_(shading), to_device_(to_device), cancel_(cancel), out_(out) {}

    void add(const MeshPiece& piece, int depth) {
        // A cancelled piece is dropped, not painted coarsely. Relaxed order is enough because the
        // flag only stops work and guards no other data.
        if (cancel_ && cancel_->load(std::memory_order_relaxed)) return;
        std::array<Rgb, 4> colors;
        for (std::size_t i = 0; i < 4; ++i) colors[i] = color(piece.values[i][0]);
        // The cheap tests come first, because follows_function evaluates the function five more
        // times. A piece that reaches a limit is still painted, with its corner colours as they
        // are. Six levels allow at most 4^6 = 4096 patches from one piece.
        if (depth < kMaxMeshSplits && out_.size() < kMaxMeshPieces && large(piece) && !follows_function(piece, colors)) {
            const auto points = split_patch(piece.points);
            const auto values = split_corner_values(piece.values, [](const MeshValue& a, const MeshValue& b, double t) {
                // Only the first slot carries the function's input, so only that one is
                // interpolated.
                return MeshValue{static_cast<float>(a[0] + (b[0] - a[0]) * t), 0, 0};
            });
            for (std::size_t q = 0; q < 4; ++q) add({points[q], values[q]}, depth + 1);
            return;
        }
        out_.push_back({piece.points, colors});
    }

private:
    Rgb color(float t) const {
        const double input = t;
        return shading_color(shading_, std::span<const double>(&input, 1));
    }
    bool large(const MeshPiece& piece) const {
        const Rect r = transform_rect(to_device_, patch_bounds(piece.points));
        return r.x1 - r.x0 > 2 || r.y1 - r.y0 > 2;
    }
    bool follows_function(const MeshPiece& piece, const std::array<Rgb, 4>& colors) const {
        std::array<MeshValue, 4> corners;
        for (std::size_t i = 0; i < 4; ++i) corners[i] = {colors[i].r, colors[i].g, colors[i].b};
        constexpr double kMeshColorTolerance = 2.0 / 255;
        // The centre and the four side midpoints are compared; the corners match already, as their
        // colours came from the function. A channel that should be 0.50 but would be drawn as 0.51
        // is off by more than 2/255 (about 0.0078) and forces a split.
        for (const auto& [u, v] : {std::pair{0.5, 0.5}, {0.0, 0.5}, {0.5, 0.0}, {1.0, 0.5}, {0.5, 1.0}}) {
            const Rgb exact = color(bilinear_value(piece.values, u, v)[0]);
            const MeshValue drawn = bilinear_value(corners, u, v);
            if (std::fabs(exact.r - drawn[0]) > kMeshColorTolerance || std::fabs(exact.g - drawn[1]) > kMeshColorTolerance ||
                std::fabs(exact.b - drawn[2]) > kMeshColorTolerance)
                return false;
        }
        return true;
    }

    const Shading& shading_;
    Matrix to_device_;
    const std::atomic<bool>* cancel_;
    std::vector<MeshPatch>& out_;
};

}  // namespace

std::optional<std::vector<MeshPiece>> read_mesh(const ObjectRef& shading_stream, const Shading& shading, std::uint64_t decode_limit) {
    // A missing stream or failed decoding gives nothing, whereas a stream too short for one piece
    // gives an empty mesh.
    const auto* stream = shading_stream ? shading_stream->as<PdfStream>() : nullptr;
    if (!stream) return std::nullopt;
    const auto data = decode_stream_data(*stream, decode_limit);
    if (!data) return std::nullopt;
    MeshReader reader(*data, shading);
    std::vector<MeshPiece> pieces;
    switch (shading.type) {
        case 4: read_free_triangles(reader, pieces); break;
        case 5: read_lattice(reader, shading.vertices_per_row, pieces); break;
        default: read_patches(reader, shading.type == 7, pieces); break;
    }
    return pieces;
}

std::vector<MeshPatch> mesh_patches(const Shading& shading, const Matrix& to_device, const std::atomic<bool>* cancel) {
    std::vector<MeshPatch> out;
    out.reserve(shading.mesh.size());
    // Without a function the values were already converted to RGB while reading, so each piece
    // becomes exactly one patch.
    if (!shading.function) {
        for (const auto& piece : shading.mesh) {
            std::array<Rgb, 4> colors;
            for (std::size_t i = 0; i < 4; ++i) colors[i] = {piece.values[i][0], piece.values[i][1], piece.values[i][2]};
            out.push_back({piece.points, colors});
        }
        return out;
    }
    MeshSplitter splitter(shading, to_device, cancel, out);
    for (const auto& piece : shading.mesh) splitter.add(piece, 0);
    return out;
}

}  // namespace weft
