/*
 * Builds the sessions, pixels and folders that the viewer tests share. A held session wraps a real
 * pool over a corpus file whose worker threads are made to fail at start, so queued jobs stay put
 * for a test to inspect. Other helpers make or cut rasters and poll a session's want list under
 * its state lock. DataFolder redirects an environment variable for the whole process, so its
 * lifetime must enclose whatever reads that folder.
 */
#include "viewer_test_support.hpp"

#include <stdlib.h>

#include <thread>

#include "corpus/corpus_sample.hpp"
#include "support/command_calls.hpp"
#include "support/read_file.hpp"

namespace tw::viewer::test {

namespace fs = std::filesystem;

std::unique_ptr<leafmill::RenderPool> held_pool(const fs::path& pdf) {
  const std::string text = tw::test::read_file(pdf);
  auto bytes = std::make_shared<const weft::Bytes>(text.begin(), text.end());
  leafmill::PoolSeams seams;
  // Reporting failure for every thread index is what leaves the pool without a worker.
  seams.thread_start_fails = [](std::uint64_t) { return true; };
  return leafmill::build_render_pool(bytes, 1, leafmill::RenderOptions{}, std::move(seams));
}

std::shared_ptr<RasterSession> held_session(std::size_t threads, std::uint64_t budget) {
  return std::make_shared<RasterSession>(threads, budget, held_pool(corpus_pdf("pdfjs/sizes.pdf")));
}

leafmill::JobOutcome rendered(const Want& want, std::uint32_t width, std::uint32_t height, std::uint32_t millis) {
  leafmill::JobOutcome outcome;
  outcome.job = want.key;
  outcome.width = width;
  outcome.height = height;
  outcome.elapsed_ms = millis;
  // One 32-bit value per pixel. Widening the width first keeps the product from wrapping at 32
  // bits.
  outcome.pixels.assign(std::size_t{width} * height, 0x11223344u);
  return outcome;
}

std::vector<std::uint8_t> crop(const RasterReady& page, const leafmill::TileRect& tile) {
  std::vector<std::uint8_t> out;
  // Rows are copied one at a time at 4 bytes a pixel. On a page 612 wide, a tile at 256,256 starts
  // at byte (256 * 612 + 256) * 4 = 627712. The tile must lie within the page, since nothing here
  // clips it.
  for (std::uint32_t row = tile.y; row < tile.y + tile.height; ++row) {
    const auto start = page.pixels.begin() + static_cast<std::ptrdiff_t>((std::size_t{row} * page.width + tile.x) * 4);
    out.insert(out.end(), start, start + static_cast<std::ptrdiff_t>(std::size_t{tile.width} * 4));
  }
  return out;
}

bool until_listed(RasterSession& session, const leafmill::PageJob& key) {
  // 60000 tries with a sleep of 1 ms make the bound at least a minute. The guard ends before the
  // sleep, so the waiter can take the lock and add its want.
  for (int tries = 0; tries < 60'000; ++tries) {
    {
      std::lock_guard guard(session.state_lock.raw());
      if (is_wanted(session.state.wants, key)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

fs::path corpus_pdf(const std::string& name) { return corpus::pdf_dir() / name; }

DataFolder::DataFolder() {
  // Only variables that are set get recorded. One that was unset has no entry, and the destructor
  // leaves it that way.
  for (const char* name : {"APPDATA", "XDG_DATA_HOME", "HOME"})
    if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
  // Resolves links in the temporary path, so paths built from root are already in canonical form.
  root = fs::canonical(tw::test::make_temp_dir("tw-viewer"));
  setenv("APPDATA", root.c_str(), 1);
  fs::create_directories(app());
}

DataFolder::~DataFolder() {
  // Unsetting first covers the case where APPDATA had no earlier value; otherwise the loop puts
  // the saved one back.
  unsetenv("APPDATA");
  for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
  fs::remove_all(root);
}

fs::path DataFolder::add(const std::string& corpus_name) const {
  // The corpus subfolder is dropped: "pdfjs/sizes.pdf" lands as "sizes.pdf", and a second file of
  // the same name replaces the first.
  const auto copy = app() / fs::path(corpus_name).filename();
  fs::copy_file(corpus_pdf(corpus_name), copy, fs::copy_options::overwrite_existing);
  return copy;
}

}  // namespace tw::viewer::test
