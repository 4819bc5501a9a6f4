/*
 * Checks the compressed asset tables from both ends: exact lookup by key, and page requests that
 * fall back to other keys. find_asset yields a record without unpacking it, read_asset unpacks on
 * each call, and serve_app_asset turns a request path into a key, a body and a MIME type. The
 * small fixture table is compared with the files on disk, the 600-record table exercises the
 * index, and the last test looks at the frontend held by the application context.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/app_context_instance.hpp"
#include "shell/headless_host.hpp"
#include "support/read_file.hpp"

namespace tw {

const AssetTable& fixture_assets();
const AssetTable& many_assets();

namespace {

// Without TW_SOURCE_DIR the path is relative to the working directory, so the test must then run
// from the source root.
std::filesystem::path fixture_dir() {
  const char* root = std::getenv("TW_SOURCE_DIR");
  return std::filesystem::path(root ? root : ".") / "tests/shell/fixtures/assets";
}

TEST(Assets, EveryFileIsStoredUnderItsExactPathWithItsBytes) {
  const auto& table = fixture_assets();
  // The loop below only proves that each file has a record; the fixed count also catches a record
  // whose file is gone.
  EXPECT_EQ(table.records.size(), 5u);
  for (const auto& f : std::filesystem::recursive_directory_iterator(fixture_dir())) {
    if (!f.is_regular_file()) continue;
    // Keys are the path below the fixture folder with forward slashes and a leading slash, so
    // docs/index.html becomes "/docs/index.html".
    std::string key = "/" + std::filesystem::relative(f.path(), fixture_dir()).generic_string();
    auto body = read_asset(table, key);
    ASSERT_TRUE(body.has_value()) << key;
    EXPECT_EQ(*body, test::read_file(f.path())) << key;
    // The stored body is compressed; the table never holds it plainly.
    EXPECT_NE(std::string(reinterpret_cast<const char*>(find_asset(table, key)->value), find_asset(table, key)->value_size),
              *body);
  }
  // Lookup does no fallback and no normalising: another case, a cut or extended name, a missing
  // leading slash and a bare folder all give null.
  for (const char* missing : {"", "/", "/Index.html", "/index.htm", "/index.html/", "index.html", "/docs",
                              "/assets/index-XXXXXXXX.js", "/assets/", "/nothing"})
    EXPECT_EQ(find_asset(table, missing), nullptr) << missing;
}

TEST(Assets, TheIndexFindsEveryKeyOfALargeTable) {
  const auto& table = many_assets();
  ASSERT_EQ(table.records.size(), 600u);
  for (int i = 1; i <= 600; ++i) {
    // The number modulo 7 picks the folder, so 3 gives "/f3/asset-3.js" and 10 gives
    // "/f3/asset-10.js".
    std::string key = "/f" + std::to_string(i % 7) + "/asset-" + std::to_string(i) + ".js";
    const AssetRecord* r = find_asset(table, key);
    ASSERT_NE(r, nullptr) << key;
    EXPECT_EQ(std::string_view(r->key, r->key_size), key);
    // Each number lives in one folder, so asset 3 asked for under "/f4" must miss although both
    // parts of the key occur in the table.
    EXPECT_EQ(find_asset(table, "/f" + std::to_string((i + 1) % 7) + "/asset-" + std::to_string(i) + ".js"), nullptr);
  }
  EXPECT_EQ(*read_asset(table, "/f3/asset-3.js"), "export default 3;\n");
}

TEST(Assets, PageRequestsFallBackToTheStartPage) {
  struct Row {
    const char* path;
    const char* key;
  };
  // "/about" finds a page by its added extension and "/docs" by its folder's index, but "/docs/"
  // with the trailing slash gets the start page, as do a wrong case and an unknown script.
  const Row rows[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/about", "/about.html"},
      {"/about.html", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/index.html", "/docs/index.html"},
      {"/docs/", "/index.html"},
      {"/Index.html", "/index.html"},
      {"/ABOUT", "/index.html"},
      {"/courses/42/materials", "/index.html"},
      {"/assets/index-AbC12345.js", "/assets/index-AbC12345.js"},
      {"/assets/index-ZZZZZZZZ.js", "/index.html"},
  };
  for (const auto& r : rows) {
    auto response = serve_app_asset(fixture_assets(), r.path);
    ASSERT_TRUE(response.has_value()) << r.path;
    EXPECT_EQ(response->key, r.key) << r.path;
    EXPECT_EQ(response->body, *read_asset(fixture_assets(), r.key)) << r.path;
  }
  EXPECT_EQ(serve_app_asset(fixture_assets(), "/about")->mime_type, "text/html");
  EXPECT_EQ(serve_app_asset(fixture_assets(), "/assets/index-AbC12345.js")->mime_type, "text/javascript");
  EXPECT_EQ(serve_app_asset(fixture_assets(), "/assets/noise-Zz_9-aB1.bin")->mime_type, "application/octet-stream");
  EXPECT_EQ(mime_type_for("/assets/font-12345678.woff2"), "font/woff2");
  // Only the last extension counts, so the dots earlier in the name do no harm.
  EXPECT_EQ(mime_type_for("/assets/pdf.worker.min-12345678.mjs"), "text/javascript");
}

TEST(Assets, NothingIsDecompressedUntilReadAndEachReadDecompresses) {
  // Other tests in this process may already have unpacked assets, so only the difference from this
  // count means anything.
  auto before = asset_decompressions();
  // Building the context and answering calls reads no asset.
  ASSERT_TRUE(shell_app_context().has_value());
  {
    HeadlessHost host;
    ASSERT_TRUE(host.call("greet", {{"name", "x"}}).has_value());
  }
  EXPECT_EQ(asset_decompressions(), before);
  EXPECT_EQ(find_asset(fixture_assets(), "/about.html") != nullptr, true);
  EXPECT_EQ(asset_decompressions(), before);

  auto first = read_asset(fixture_assets(), "/about.html");
  EXPECT_EQ(asset_decompressions(), before + 1);
  auto second = read_asset(fixture_assets(), "/about.html");
  EXPECT_EQ(asset_decompressions(), before + 2);
  EXPECT_EQ(first, second);
}

TEST(Assets, TheEmbeddedFrontendHasAStartPage) {
  const auto& context = shell_app_context().value();
  ASSERT_NE(context.assets, nullptr);
  auto page = context.assets->get("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->find("<title>Tarnwell</title>"), std::string::npos);
  auto entries = context.assets->entries();
  EXPECT_EQ(entries.size(), embedded_assets().records.size());
  // Strictly less, so the entries are sorted by key and no key occurs twice.
  for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].first, entries[i].first);
}

}  // namespace
}  // namespace tw
