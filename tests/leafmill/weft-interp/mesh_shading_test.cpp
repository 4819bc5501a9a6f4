// Mesh shadings: the pieces read from bit-packed free-form and lattice triangles and Coons and
// tensor patches, colours through a function followed by splitting, and drawings of each type
// against the reference tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "color/shading.hpp"
#include "interp_test_support.hpp"
#include "raster_test_support.hpp"

namespace {

using namespace weft;
using weft::test::MemorySource;

// Bits written MSB first, as mesh data packs them.
class MeshBitWriter {
public:
    MeshBitWriter& put(std::uint64_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (used_ % 8 == 0) bytes_.push_back('\0');
            if (value >> i & 1) bytes_.back() = static_cast<char>(bytes_.back() | (0x80 >> (used_ % 8)));
            ++used_;
        }
        return *this;
    }
    MeshBitWriter& align() {
        used_ = (used_ + 7) / 8 * 8;
        return *this;
    }
    const std::string& bytes() const { return bytes_; }
    std::string hex() const {
        std::string out;
        char byte[4];
        for (const char c : bytes_) {
            std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned char>(c));
            out += byte;
        }
        return out + ">";
    }

private:
    std::string bytes_;
    std::size_t used_ = 0;
};

// A vertex of 8-bit coordinates over 0..200 and 8-bit RGB (or a function input in `r`).
struct Vertex8 {
    double x, y, r, g = 0, b = 0;
};

std::uint64_t raw8(double value, double low, double high) { return static_cast<std::uint64_t>(std::lround((value - low) / (high - low) * 255)); }

MeshBitWriter& put_point(MeshBitWriter& w, double x, double y) { return w.put(raw8(x, 0, 200), 8).put(raw8(y, 0, 200), 8); }

MeshBitWriter& put_vertex(MeshBitWriter& w, const Vertex8& v, bool function) {
    put_point(w, v.x, v.y).put(raw8(v.r, 0, 1), 8);
    if (!function) w.put(raw8(v.g, 0, 1), 8).put(raw8(v.b, 0, 1), 8);
    return w;
}

const std::string kRgbDecode = "/Decode [0 200 0 200 0 1 0 1 0 1]";
const std::string kBits8 = "/BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8";

std::optional<Shading> load(const std::string& dict, const std::string& data) {
    MemorySource source;
    source.add_stream(5, dict, data);
    ColorCache colors;
    return load_shading(source, colors, source.load({5, 0}), nullptr, 1 << 20);
}

Point corner(const MeshPiece& piece, std::size_t k) { return piece.points[static_cast<std::size_t>(kPatchCorners[k])]; }

void expect_near_point(Point p, double x, double y) {
    EXPECT_NEAR(p.x, x, 0.5);
    EXPECT_NEAR(p.y, y, 0.5);
}

TEST(MeshShading, FreeFormTrianglesFollowTheirFlags) {
    MeshBitWriter w;
    const Vertex8 a{0, 0, 1}, b{200, 0, 0, 1}, c{0, 200, 0, 0, 1}, d{200, 200, 1, 1}, e{100, 100, 0, 1, 1};
    for (const auto& [flag, v] : {std::pair{0, a}, {0, b}, {0, c}, {1, d}, {2, e}}) put_vertex(w.put(static_cast<std::uint64_t>(flag), 8), v, false);
    const auto shading = load("<< /ShadingType 4 /ColorSpace /DeviceRGB " + kBits8 + " " + kRgbDecode + " >>", w.bytes());
    ASSERT_TRUE(shading);
    ASSERT_EQ(shading->mesh.size(), 3u);
    // a b c, then b c d (flag 1), then b d e (flag 2: the first and last of b c d).
    const std::vector<std::array<Vertex8, 3>> expected = {{a, b, c}, {b, c, d}, {b, d, e}};
    for (std::size_t t = 0; t < 3; ++t) {
        for (std::size_t k = 0; k < 3; ++k) {
            expect_near_point(corner(shading->mesh[t], k), expected[t][k].x, expected[t][k].y);
            EXPECT_NEAR(shading->mesh[t].values[k][0], expected[t][k].r, 0.01);
            EXPECT_NEAR(shading->mesh[t].values[k][2], expected[t][k].b, 0.01);
        }
        // A triangle repeats its first corner as the patch's fourth.
        expect_near_point(corner(shading->mesh[t], 3), expected[t][0].x, expected[t][0].y);
    }
}

TEST(MeshShading, OddWidthsAreReadWithEachVertexOnAByteBoundary) {
    // 2 + 12 + 12 + 4 bits per vertex: each padded to 32.
    MeshBitWriter w;
    const std::uint64_t xs[] = {0, 4095, 0}, ys[] = {0, 0, 4095};
    for (int k = 0; k < 3; ++k) w.put(0, 2).put(xs[k], 12).put(ys[k], 12).put(15, 4).align();
    const auto shading = load("<< /ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 12 /BitsPerComponent 4 /BitsPerFlag 2 "
                              "/Decode [0 100 0 100 0 1] >>",
                              w.bytes());
    ASSERT_TRUE(shading);
    ASSERT_EQ(shading->mesh.size(), 1u);
    expect_near_point(corner(shading->mesh[0], 1), 100, 0);
    expect_near_point(corner(shading->mesh[0], 2), 0, 100);
    EXPECT_FLOAT_EQ(shading->mesh[0].values[2][0], 1.0f);
}

TEST(MeshShading, LatticeRowsMakeTwoTrianglesPerCell) {
    MeshBitWriter w;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col) put_vertex(w, {col * 50.0, row * 100.0, row / 2.0}, true);
    const auto shading = load("<< /ShadingType 5 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /VerticesPerRow 4 "
                              "/Decode [0 200 0 200 0 1] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>",
                              w.bytes());
    ASSERT_TRUE(shading);
    ASSERT_EQ(shading->mesh.size(), 12u);  // 2 rows of cells, 3 cells each, 2 triangles a cell
    expect_near_point(corner(shading->mesh[0], 0), 0, 0);
    expect_near_point(corner(shading->mesh[0], 2), 0, 100);
    EXPECT_NEAR(shading->mesh[11].values[1][0], 1.0, 0.01);  // the function's input, last row
}

// Patch data: flag, the points not taken from the previous patch, inner points for tensors,
// then the colours not taken over.
std::string patch_data(const std::vector<std::tuple<int, std::vector<Point>, std::vector<double>>>& patches) {
    MeshBitWriter w;
    for (const auto& [flag, points, grays] : patches) {
        w.put(static_cast<std::uint64_t>(flag), 8);
        for (const Point& p : points) put_point(w, p.x, p.y);
        for (const double g : grays) w.put(raw8(g, 0, 1), 8);
    }
    return w.bytes();
}

TEST(MeshShading, PatchesTakeTheSideTheirFlagNames) {
    // A square patch, then one to its right sharing its right-hand side (p03 .. p33 first).
    const std::vector<Point> square = {{0, 0}, {0, 30}, {0, 60}, {0, 90}, {30, 90}, {60, 90}, {90, 90}, {90, 60}, {90, 30}, {90, 0}, {60, 0}, {30, 0}};
    const std::vector<Point> next = {{120, 90}, {150, 90}, {180, 90}, {180, 60}, {180, 30}, {180, 0}, {150, 0}, {120, 0}};
    const auto data = patch_data({{0, square, {0, 0.25, 0.5, 0.75}}, {2, next, {1, 1}}});
    const auto shading = load("<< /ShadingType 6 /ColorSpace /DeviceGray " + kBits8 + " /Decode [0 200 0 200 0 1] >>", data);
    ASSERT_TRUE(shading);
    ASSERT_EQ(shading->mesh.size(), 2u);
    const auto& second = shading->mesh[1];
    expect_near_point(corner(second, 0), 90, 90);  // previous p33
    expect_near_point(corner(second, 1), 90, 0);   // previous p30
    EXPECT_NEAR(second.values[0][0], 0.5, 0.01);
    EXPECT_NEAR(second.values[1][0], 0.75, 0.01);
    // The Coons patch of straight, evenly divided sides is the flat grid.
    expect_near_point(shading->mesh[0].points[5], 30, 30);

    // The same square as a tensor patch with its inner points pulled to one spot.
    auto tensor_points = square;
    tensor_points.insert(tensor_points.end(), {{10, 10}, {10, 10}, {10, 10}, {10, 10}});
    const auto tensor = load("<< /ShadingType 7 /ColorSpace /DeviceGray " + kBits8 + " /Decode [0 200 0 200 0 1] >>",
                             patch_data({{0, tensor_points, {0, 0.25, 0.5, 0.75}}}));
    ASSERT_TRUE(tensor);
    ASSERT_EQ(tensor->mesh.size(), 1u);
    expect_near_point(tensor->mesh[0].points[10], 10, 10);
}

TEST(MeshShading, DataEndingInsideAPieceKeepsThePiecesBefore) {
    MeshBitWriter w;
    for (const auto& v : {Vertex8{0, 0, 1}, Vertex8{200, 0, 1}, Vertex8{0, 200, 1}, Vertex8{200, 200, 1}}) put_vertex(w.put(0, 8), v, false);
    const auto shading = load("<< /ShadingType 4 /ColorSpace /DeviceRGB " + kBits8 + " " + kRgbDecode + " >>", w.bytes());
    ASSERT_TRUE(shading);
    EXPECT_EQ(shading->mesh.size(), 1u);  // the fourth vertex starts a triangle the data does not finish
}

TEST(MeshShading, MalformedEntriesAreRefused) {
    const std::string data(64, '\x10');
    const std::string type4 = "/ShadingType 4 /ColorSpace /DeviceRGB ";
    for (const std::string& entries : {type4 + kBits8,                                                                          // no Decode
                                       type4 + kBits8 + " /Decode [0 1 0 1 0 1]",                                               // too short
                                       type4 + "/BitsPerCoordinate 7 /BitsPerComponent 8 /BitsPerFlag 8 " + kRgbDecode,         // odd width
                                       type4 + "/BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 1 " + kRgbDecode,         // flag width
                                       "/ShadingType 5 /ColorSpace /DeviceRGB " + kBits8 + " /VerticesPerRow 1 " + kRgbDecode,  // one column
                                       "/ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 " + kRgbDecode})  // no flag width
        EXPECT_FALSE(load("<< " + entries + " >>", data)) << entries;
}

TEST(MeshShading, ColoursThroughAFunctionAreFollowedBySplitting) {
    // One large triangle whose input runs 0..1; a function that is a straight line needs no
    // splitting, a steep curve does, and every corner gets the function's colour.
    MeshBitWriter w;
    for (const auto& v : {Vertex8{0, 0, 0}, Vertex8{200, 0, 1}, Vertex8{0, 200, 0.5}}) put_vertex(w.put(0, 8), v, true);
    const std::string dict = "<< /ShadingType 4 /ColorSpace /DeviceGray " + kBits8 + " /Decode [0 200 0 200 0 1] /Function << /FunctionType 2 /Domain [0 1] "
                             "/C0 [0] /C1 [1] /N ";
    const Matrix to_device{4, 0, 0, 4, 0, 0};
    const auto straight = load(dict + "1 >> >>", w.bytes());
    ASSERT_TRUE(straight);
    EXPECT_EQ(mesh_patches(*straight, to_device, nullptr).size(), 1u);

    const auto curved = load(dict + "6 >> >>", w.bytes());
    ASSERT_TRUE(curved);
    const auto patches = mesh_patches(*curved, to_device, nullptr);
    EXPECT_GT(patches.size(), 16u);
    for (const auto& patch : patches) {
        // Corner (x, 0) has input x / 200 along the bottom side: gray (x/200)^6 there.
        const Point p = patch.points[0];
        if (std::fabs(p.y) < 1e-9) {
            EXPECT_NEAR(patch.colors[0].r, std::pow(p.x / 200, 6), 0.01) << p.x;
        }
    }

    const std::atomic<bool> cancel{true};
    EXPECT_TRUE(mesh_patches(*curved, to_device, &cancel).empty());
}

// Drawings of each mesh type by `sh` and as a pattern, against the reference tool.
struct MeshCase {
    const char* name;
    std::string content;
    std::string shading;  // the shading stream's dictionary entries
    std::string data;
};

std::string function_entry(const char* exponent) {
    return std::string("/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0.9 0] /C1 [0 0.2 1] /N ") + exponent + " >>";
}

std::vector<MeshCase> mesh_cases() {
    std::vector<MeshCase> cases;
    {
        MeshBitWriter w;
        const Vertex8 v[] = {{10, 10, 1}, {190, 20, 0, 1}, {100, 110, 0, 0, 1}, {180, 190, 1, 1}, {20, 180, 0, 1, 1}};
        const int flags[] = {0, 0, 0, 1, 2};
        for (int k = 0; k < 5; ++k) put_vertex(w.put(static_cast<std::uint64_t>(flags[k]), 8), v[k], false);
        cases.push_back({"free-form triangles", "/M sh", "/ShadingType 4 /ColorSpace /DeviceRGB " + kBits8 + " " + kRgbDecode, w.hex()});
    }
    {
        // Vertices of 30 bits, each padded to a byte boundary (as `pdftoppm` reads them; `mutool`
        // reads them packed).
        MeshBitWriter w;
        const std::uint64_t points[4][3] = {{100, 100, 0}, {3900, 300, 15}, {2000, 3995, 8}, {400, 3000, 3}};
        for (int k = 0; k < 4; ++k) w.put(k == 3 ? 2 : 0, 2).put(points[k][0], 12).put(points[k][1], 12).put(points[k][2], 4).align();
        cases.push_back({"free-form triangles of odd widths", "/M sh",
                         "/ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 12 /BitsPerComponent 4 /BitsPerFlag 2 /Decode [0 200 0 200 0 1]", w.hex()});
    }
    {
        MeshBitWriter w;
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col) put_vertex(w, {20 + col * 50.0 + row * 5, 20 + row * 50.0 + col * 4, (row + col) / 6.0}, true);
        cases.push_back({"lattice through a function", "q 10 10 180 180 re W n /M sh Q",
                         "/ShadingType 5 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /VerticesPerRow 4 "
                         "/Decode [0 200 0 200 0 1] " + function_entry("3"),
                         w.hex()});
    }
    {
        const std::vector<Point> first = {{20, 20}, {0, 70}, {40, 120}, {20, 180}, {60, 200}, {80, 160}, {100, 180}, {120, 120}, {80, 80}, {100, 20}, {70, 0}, {50, 40}};
        const std::vector<Point> second = {{140, 200}, {170, 160}, {190, 180}, {200, 100}, {170, 60}, {180, 20}, {150, 40}, {120, 0}};
        MeshBitWriter w;
        w.put(0, 8);
        for (const Point& p : first) put_point(w, p.x, p.y);
        for (const double c : {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 0.0}) w.put(raw8(c, 0, 1), 8);
        w.put(1, 8);
        for (const Point& p : second) put_point(w, p.x, p.y);
        for (const double c : {1.0, 0.0, 1.0, 0.0, 1.0, 1.0}) w.put(raw8(c, 0, 1), 8);
        cases.push_back({"Coons patches sharing a side", "/M sh", "/ShadingType 6 /ColorSpace /DeviceRGB " + kBits8 + " " + kRgbDecode, w.hex()});
    }
    {
        const std::vector<Point> points = {{10, 10}, {30, 70}, {0, 130}, {20, 190}, {80, 160}, {130, 200}, {190, 180}, {160, 120}, {200, 60}, {180, 20}, {120, 40}, {60, 0},
                                           {150, 50}, {50, 150}, {60, 60}, {150, 150}};
        MeshBitWriter w;
        w.put(0, 8);
        for (const Point& p : points) put_point(w, p.x, p.y);
        for (const double t : {0.0, 0.4, 1.0, 0.6}) w.put(raw8(t, 0, 1), 8);
        cases.push_back({"tensor patch through a function as a pattern", "/Pattern cs /P scn 0 0 m 200 0 l 200 200 l h f",
                         "/ShadingType 7 /ColorSpace /DeviceRGB " + kBits8 + " /Decode [0 200 0 200 0 1] " + function_entry("0.3"), w.hex()});
    }
    {
        // A triangle far larger than the page: only what is in sight is drawn.
        MeshBitWriter w;
        const std::uint64_t corners[3][2] = {{0, 0}, {65535, 0}, {32768, 65535}};
        for (int k = 0; k < 3; ++k) w.put(0, 8).put(corners[k][0], 16).put(corners[k][1], 16).put(k == 0 ? 255 : 0, 8).put(k == 1 ? 255 : 0, 8).put(k == 2 ? 255 : 0, 8);
        cases.push_back({"triangle far past the page", "/M sh",
                         "/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 /BitsPerFlag 8 "
                         "/Decode [-3000000 3000000 -3000000 3000000 0 1 0 1 0 1]",
                         w.hex()});
    }
    return cases;
}

void PrintTo(const MeshCase& c, std::ostream* out) { *out << c.name; }

class MeshReference : public ::testing::TestWithParam<MeshCase> {};

TEST_P(MeshReference, AgreesWithTheReferenceTool) {
    const MeshCase& c = GetParam();
    const std::string resources = "/Resources << /Shading << /M 5 0 R >> /Pattern << /P << /PatternType 2 /Shading 5 0 R /Matrix [0.9 0.1 -0.1 0.9 15 5] >> >> >>";
    const std::string bytes = weft::test::one_page_file(c.content, resources, {weft::test::stream_object(c.data, c.shading + " /Filter /ASCIIHexDecode")});
    const auto file = weft::test::write_temp_file(std::string("mesh-") + c.name, bytes);
    const auto references = weft::test::reference_renders(file);
    if (references.empty()) GTEST_SKIP() << "no reference tool";
    const auto document = weft::test::parse_bytes(bytes);
    ASSERT_TRUE(document);
    const auto result = weft::test::render_job(*document, 1);
    ASSERT_FALSE(result.message) << *result.message;
    // Every case draws something; for vertices of odd widths only one of the references reads
    // each vertex from a byte boundary.
    EXPECT_TRUE(std::any_of(references.begin(), references.end(), [](const auto& r) { return weft::test::marked_pixels(r) > 2000; }));
    const auto d = weft::test::best_difference(weft::test::image_of(result), references);
    ASSERT_TRUE(d);
    EXPECT_LE(*d, 0.01) << c.name;
    if (!HasFailure()) std::filesystem::remove(file);
}

INSTANTIATE_TEST_SUITE_P(Meshes, MeshReference, ::testing::ValuesIn(mesh_cases()), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

}  // namespace
