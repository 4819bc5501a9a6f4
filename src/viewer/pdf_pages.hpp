#pragma once
// The "pdf-pages" thread: page images drawn with PDFium one job at a time, from a cache of up to four
// open documents (by path and exact last-write time) that is closed after a minute without jobs.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/own_files.hpp"
#include "core/result.hpp"

namespace tw::viewer {

inline constexpr std::uint32_t kMinImageWidth = 200;
inline constexpr std::uint32_t kMaxImageWidth = 4096;
inline constexpr std::size_t kMaxOpenDocuments = 4;
inline constexpr std::chrono::milliseconds kDocumentIdleTimeout{60000};
inline constexpr const char* kPageThreadStopped = "the PDF page thread stopped";

// Sends the job for the open file at `path` to the page thread (started on first use) and waits for
// its answer: the PNG file, or the error text of the open, the drawing or the encoding. A document
// still cached for that path and the file's last-write time is drawn instead of opening the file.
Result<std::vector<std::uint8_t>> request_page_from_thread(const std::filesystem::path& path, RegularFile file,
                                                           std::uint32_t page, std::uint32_t width);

// Test seam: how long the page thread keeps documents open without jobs, read at each wait.
void set_document_idle_timeout_for_test(std::chrono::milliseconds timeout);

}  // namespace tw::viewer
