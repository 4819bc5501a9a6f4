#pragma once
// Sessions for the viewer tests: a pool whose jobs the test holds (no worker, no collector, so the
// job structures stay as the scheduler left them), corpus files, and a data folder of the test's own.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "viewer/raster_session.hpp"
#include "viewer/raster_wait.hpp"

namespace tw::viewer::test {

// A pool over `pdf` that never started a worker and whose collector is not running.
std::unique_ptr<leafmill::RenderPool> held_pool(const std::filesystem::path& pdf);
std::shared_ptr<RasterSession> held_session(std::size_t threads, std::uint64_t budget = UINT64_MAX);

// A finished render of `want`: width x height pixels of one fixed colour, drawn in `millis`.
leafmill::JobOutcome rendered(const Want& want, std::uint32_t width, std::uint32_t height, std::uint32_t millis = 7);

// The rows of a tile cut out of a whole-page raster.
std::vector<std::uint8_t> crop(const RasterReady& page, const leafmill::TileRect& tile);
// Blocks until `key` is in the session's want list (a waiter appended it, which notifies nobody);
// false after a generous bound, so a fault fails the test instead of hanging it.
bool until_listed(RasterSession& session, const leafmill::PageJob& key);

// A file of the shared corpus (tests skip when it is missing).
std::filesystem::path corpus_pdf(const std::string& name);

// APPDATA pointed at a new temporary folder with the application folder made, restored afterwards.
struct DataFolder {
  DataFolder();
  ~DataFolder();
  std::filesystem::path app() const { return root / "com.tarnwell.desktop"; }
  // Copies a corpus file into the application folder; answers the copy's path.
  std::filesystem::path add(const std::string& corpus_name) const;
  std::filesystem::path root;
  std::vector<std::pair<std::string, std::string>> saved;
};

}  // namespace tw::viewer::test
