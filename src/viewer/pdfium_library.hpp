#pragma once
// Finding, loading and binding the PDFium library once per process. The outcome, the binding or the
// error text, never changes afterwards. Every call into the library goes through `pdfium_call`, which
// holds one process-wide lock for the call alone: the page thread and the preview threads both draw.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "core/result.hpp"
#include "leafmill/pdfium_entry_points.h"

namespace tw::viewer {

inline constexpr const char* kPdfiumNotInstalled = "PDFium is not installed";

struct PdfiumBinding {
#define TW_PDFIUM_BINDING_MEMBER(name) decltype(&::name) name = nullptr;
  LEAFMILL_PDFIUM_ENTRY_POINTS(TW_PDFIUM_BINDING_MEMBER)
#undef TW_PDFIUM_BINDING_MEMBER
};

// "libpdfium.so".
std::filesystem::path pdfium_library_file_name();

// The first folder holding the library as a regular file (links followed): TW_PDFIUM_DIR when it is
// an absolute path, then the recorded resource folder. An empty or relative TW_PDFIUM_DIR is ignored,
// so native code is never loaded from wherever the program happened to start.
std::optional<std::filesystem::path> pdfium_find_dir();

// The one load's outcome; the first access loads: "PDFium is not installed", or
// "PDFium could not be loaded: …" with the loader's reason or the missing entry point.
const Result<const PdfiumBinding*>& pdfium();

std::mutex& pdfium_call_lock();
// Calls made into the library so far in this process (tests check that cached work makes none).
std::uint64_t pdfium_calls_made();
void count_pdfium_call();

// Calls one entry point under the process-wide lock.
template <class Entry, class... Args>
auto pdfium_call(Entry entry, Args&&... args) {
  std::lock_guard lock(pdfium_call_lock());
  count_pdfium_call();
  return entry(std::forward<Args>(args)...);
}

}  // namespace tw::viewer
