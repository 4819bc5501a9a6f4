/*
 * Compresses an RGBA bitmap with TurboJPEG and copies the result into a vector. The encoder handle
 * and the output buffer belong to the library and are released by the deleters below on every
 * return path.
 */
#include "viewer/jpeg_encode.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

namespace tw::viewer {
namespace {

struct TurboJpegHandleCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};
struct TurboJpegBufferFree {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

}  // namespace

Result<std::vector<std::uint8_t>> encode_preview_jpeg(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  const std::unique_ptr<void, TurboJpegHandleCloser> encoder(tjInitCompress());
  if (!encoder) return fail(tjGetErrorStr2(nullptr));
  // The output starts at a sixteenth of the bitmap and grows when the page needs more.
  unsigned long size = std::clamp<unsigned long>(std::size_t{width} * height / 4, 1024, INT_MAX);
  unsigned char* raw = tjAlloc(static_cast<int>(size));
  if (!raw) return fail("no memory for the JPEG output");
  const int status = tjCompress2(encoder.get(), rgba.data(), static_cast<int>(width), 0, static_cast<int>(height), TJPF_RGBA, &raw,
                                 &size, TJSAMP_420, kPreviewJpegQuality, 0);
  // Ownership is taken only after the call, since `tjCompress2` may reallocate the buffer and
  // change `raw`, but before the status test, so a failure frees it too.
  const std::unique_ptr<unsigned char, TurboJpegBufferFree> output(raw);
  if (status != 0) return fail(tjGetErrorStr2(encoder.get()));
  // `size` now holds the JPEG's length, not the allocated one.
  return std::vector<std::uint8_t>(output.get(), output.get() + size);
}

}  // namespace tw::viewer
