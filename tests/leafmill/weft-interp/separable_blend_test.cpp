// Multiply and Screen by our own loops against Cairo's own compositing of the same surfaces: the
// same bytes on random pixels, through a soft mask or at an alpha, within clips of whole pixels or
// not, onto the page or a group; and the cases left to Cairo are refused without a pixel drawn.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "raster/blend_directly.hpp"

namespace {

using weft::BlendMode;

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// A surface of random premultiplied pixels (A8: random coverage), a share of them clear or opaque.
Surface random_surface(std::mt19937& rng, cairo_format_t format, int width, int height) {
    Surface surface(cairo_image_surface_create(format, width, height));
    std::uniform_int_distribution<std::uint32_t> byte(0, 255), kind(0, 5);
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t a = kind(rng) == 0 ? 0 : kind(rng) == 1 ? 255 : byte(rng);
            if (format == CAIRO_FORMAT_A8) {
                data[y * stride + x] = static_cast<unsigned char>(a);
                continue;
            }
            const auto c = [&] { return a == 0 ? 0 : byte(rng) % (a + 1); };
            const std::uint32_t pixel = a << 24 | c() << 16 | c() << 8 | c();
            std::memcpy(data + y * stride + x * 4, &pixel, 4);
        }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

std::vector<unsigned char> bytes_of(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    const auto* data = cairo_image_surface_get_data(surface);
    return {data, data + static_cast<std::size_t>(cairo_image_surface_get_stride(surface)) * cairo_image_surface_get_height(surface)};
}

struct Case {
    bool in_group;      // onto a group pushed over part of the page, whose surface is offset
    int clipped;        // 0: no clip; 1: two rectangles; 2: a rectangle with edges within pixels
    bool masked;        // through an A8 mask, else painted whole
    bool from_group;    // the source popped from a group, else an image placed at whole pixels
    double alpha;       // painted whole at this alpha
    BlendMode blend;
};

// What the page (or group) holds after `composite` ran with the source and mask set up for `c`.
std::vector<unsigned char> composited(const Case& c, cairo_surface_t* page, cairo_surface_t* image,
                                      const std::function<void(cairo_t*, cairo_pattern_t*)>& composite) {
    Surface target(cairo_surface_create_similar_image(page, CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(page),
                                                      cairo_image_surface_get_height(page)));
    std::memcpy(cairo_image_surface_get_data(target.get()), cairo_image_surface_get_data(page), bytes_of(page).size());
    cairo_surface_mark_dirty(target.get());
    cairo_t* cairo = cairo_create(target.get());
    if (c.in_group) {
        cairo_rectangle(cairo, 5, 3, 40, 30);
        cairo_clip(cairo);
        cairo_push_group(cairo);
        cairo_set_source_surface(cairo, target.get(), 0, 0);  // over the backdrop, as a non-isolated group starts
        cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cairo);
    }
    if (c.clipped == 1) {
        cairo_rectangle(cairo, 2, 4, 20, 17);
        cairo_rectangle(cairo, 30, 12, 19, 21);
    } else if (c.clipped == 2) {
        cairo_rectangle(cairo, 2.3, 4.6, 40.25, 27.9);
    }
    if (c.clipped) cairo_clip(cairo);
    cairo_pattern_t* source = nullptr;
    if (c.from_group) {
        cairo_push_group(cairo);
        cairo_set_source_surface(cairo, image, 3, 2);
        cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cairo);
        source = cairo_pop_group(cairo);
    } else {
        source = cairo_pattern_create_for_surface(image);
        cairo_matrix_t at;
        cairo_matrix_init_translate(&at, -7, -1);
        cairo_pattern_set_matrix(source, &at);
    }
    composite(cairo, source);
    cairo_pattern_destroy(source);
    std::vector<unsigned char> out;
    if (c.in_group) {
        cairo_pattern_t* group = cairo_pop_group(cairo);
        cairo_surface_t* drawn = nullptr;
        cairo_pattern_get_surface(group, &drawn);
        out = bytes_of(drawn);
        cairo_pattern_destroy(group);
    } else {
        out = bytes_of(target.get());
    }
    EXPECT_EQ(cairo_status(cairo), CAIRO_STATUS_SUCCESS);
    cairo_destroy(cairo);
    return out;
}

TEST(SeparableBlend, SameBytesAsCairo) {
    std::mt19937 rng(7373);
    for (const BlendMode blend : {BlendMode::Multiply, BlendMode::Screen})
        for (const double alpha : {1.0, 0.25, 0.300003, 0.001, 0.0})
            for (int variant = 0; variant < 24; ++variant) {
                const Case c{(variant & 1) != 0, variant >> 3, (variant & 2) != 0, (variant & 4) != 0, alpha, blend};
                if (c.masked && alpha != 1) continue;  // a soft mask goes with the painting's own alpha already in it
                const Surface page = random_surface(rng, CAIRO_FORMAT_ARGB32, 53, 41);
                const Surface image = random_surface(rng, CAIRO_FORMAT_ARGB32, 37, 33);
                const Surface mask = random_surface(rng, CAIRO_FORMAT_A8, 53, 41);
                cairo_surface_t* through = c.masked ? mask.get() : nullptr;
                const auto by_cairo = composited(c, page.get(), image.get(), [&](cairo_t* cairo, cairo_pattern_t* source) {
                    cairo_set_source(cairo, source);
                    cairo_set_operator(cairo, blend == BlendMode::Multiply ? CAIRO_OPERATOR_MULTIPLY : CAIRO_OPERATOR_SCREEN);
                    if (through) cairo_mask_surface(cairo, through, 0, 0);
                    else cairo_paint_with_alpha(cairo, alpha);
                });
                const auto by_us = composited(c, page.get(), image.get(), [&](cairo_t* cairo, cairo_pattern_t* source) {
                    EXPECT_TRUE(weft::blend_directly(cairo, source, through, alpha, blend));
                });
                EXPECT_EQ(by_us, by_cairo) << "blend " << static_cast<int>(blend) << " alpha " << alpha << " variant " << variant;
            }
}

TEST(SeparableBlend, RefusesWhatItDoesNotDraw) {
    std::mt19937 rng(11);
    const Surface page = random_surface(rng, CAIRO_FORMAT_ARGB32, 20, 20);
    const Surface image = random_surface(rng, CAIRO_FORMAT_ARGB32, 20, 20);
    const auto before = bytes_of(page.get());
    const std::vector<std::function<bool(cairo_t*, cairo_pattern_t*)>> refused = {
        [](cairo_t* cairo, cairo_pattern_t* source) { return weft::blend_directly(cairo, source, nullptr, 1, BlendMode::Overlay); },
        [](cairo_t* cairo, cairo_pattern_t* source) {
            cairo_matrix_t half;
            cairo_matrix_init_translate(&half, 0.5, 0);
            cairo_pattern_set_matrix(source, &half);
            return weft::blend_directly(cairo, source, nullptr, 1, BlendMode::Multiply);
        },
        [](cairo_t* cairo, cairo_pattern_t* source) {
            cairo_scale(cairo, 2, 2);
            return weft::blend_directly(cairo, source, nullptr, 1, BlendMode::Multiply);
        },
        [](cairo_t* cairo, cairo_pattern_t* source) { return weft::blend_directly(cairo, source, nullptr, 1.5, BlendMode::Multiply); },
        [](cairo_t* cairo, cairo_pattern_t* source) {
            cairo_arc(cairo, 10.5, 10.2, 6.3, 0, 6.3);
            cairo_clip(cairo);
            return weft::blend_directly(cairo, source, nullptr, 1, BlendMode::Screen);
        },
        [](cairo_t* cairo, cairo_pattern_t* source) {
            cairo_pattern_set_extend(source, CAIRO_EXTEND_REPEAT);
            return weft::blend_directly(cairo, source, nullptr, 1, BlendMode::Screen);
        },
    };
    for (std::size_t i = 0; i < refused.size(); ++i) {
        cairo_t* cairo = cairo_create(page.get());
        cairo_pattern_t* source = cairo_pattern_create_for_surface(image.get());
        EXPECT_FALSE(refused[i](cairo, source)) << i;
        cairo_pattern_destroy(source);
        cairo_destroy(cairo);
        EXPECT_EQ(bytes_of(page.get()), before) << i;
    }
}

}  // namespace
