// Posted pixels wait for one fetch by the web view they were posted to.
#include "app/parked_buffers.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

// Parks byte vectors for a web view and asks for them back by URI, checking who may fetch, how
// often, and what a leaving page drops. fetch_parked folds status and body into one string, so
// "404 " with its trailing space means an empty body.
std::string fetch_parked(ParkedBuffers& buffers, const std::string& uri, const std::string& webview) {
  auto r = parked_buffer_response(buffers, SchemeRequest{uri, webview, {}});
  const auto& body = std::get<std::vector<std::uint8_t>>(r.body);
  return std::to_string(r.status) + " " + std::string(body.begin(), body.end());
}

TEST(ParkedBuffers, ATokenIsServedOnceAndOnlyToItsWebView) {
  ParkedBuffers buffers;
  auto token = buffers.park("main", {'p', 'i', 'x'});
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->size(), 32u);
  const std::string uri = "twbuf://localhost/" + *token;
  // The wrong web view, a longer token and another scheme are tried before the good request, so
  // the 200 below also shows that a refused fetch does not use the token up.
  EXPECT_EQ(fetch_parked(buffers, uri, "web-embed"), "404 ");
  EXPECT_EQ(fetch_parked(buffers, uri + "x", "main"), "404 ");
  EXPECT_EQ(fetch_parked(buffers, "twraster://localhost/" + *token, "main"), "404 ");
  auto served = parked_buffer_response(buffers, SchemeRequest{uri, "main", {}});
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(served.header("Access-Control-Allow-Origin"), "twapp://localhost");
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(served.body), (std::vector<std::uint8_t>{'p', 'i', 'x'}));
  EXPECT_EQ(fetch_parked(buffers, uri, "main"), "404 ");
}

TEST(ParkedBuffers, TokensDifferAndALeavingPageDropsOnlyItsOwn) {
  ParkedBuffers buffers;
  auto first = buffers.park("main", {1});
  auto second = buffers.park("main", {2});
  auto other = buffers.park("viewer", {3});
  ASSERT_TRUE(first && second && other);
  EXPECT_NE(*first, *second);
  buffers.drop_for("main");
  EXPECT_EQ(buffers.count(), 1u);
  // A count of 1 does not say which buffer was left; taking the viewer's one does.
  EXPECT_EQ(buffers.take(*other, "viewer"), (std::vector<std::uint8_t>{3}));
}

}  // namespace
}  // namespace tw
