/*
 * Tests URL patterns along their two steps: a string is parsed into one optional text per URL
 * component, and that is compiled into a pattern which URLs are matched against. Either step can
 * fail with an error text, so the tests look at the split components, at matching through both
 * steps, and at which step refuses a bad pattern.
 */
#include "core/url_pattern.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

// Takes a pattern through both steps for tests that expect it to be accepted. The error texts are
// read only when an expectation fails.
UrlPattern compile(std::string_view text) {
  auto init = parse_url_pattern_string(text);
  EXPECT_TRUE(init.has_value()) << init.error();
  auto pattern = compile_url_pattern(*init);
  EXPECT_TRUE(pattern.has_value()) << pattern.error();
  return *pattern;
}

TEST(UrlPattern, SplitsConstructorStrings) {
  // The meaning of `:` depends on its place: it ends the protocol, splits user from password,
  // introduces the port, or starts a name such as `:id`. The `?` after `:id` starts the search
  // here and is not a modifier.
  auto init = parse_url_pattern_string("https://user:123@*.example.com:8443/a/:id?x=*#top").value();
  EXPECT_EQ(init[UrlComponent::Protocol], "https");
  EXPECT_EQ(init[UrlComponent::Username], "user");
  EXPECT_EQ(init[UrlComponent::Password], "123");
  EXPECT_EQ(init[UrlComponent::Hostname], "*.example.com");
  EXPECT_EQ(init[UrlComponent::Port], "8443");
  EXPECT_EQ(init[UrlComponent::Pathname], "/a/:id");
  EXPECT_EQ(init[UrlComponent::Search], "x=*");
  EXPECT_EQ(init[UrlComponent::Hash], "top");

  auto bare = parse_url_pattern_string("https://*").value();
  EXPECT_EQ(bare[UrlComponent::Hostname], "*");
  // Naming a host without a port sets the port to empty, which admits the default port only.
  // Components that stay unset, such as the pathname, match anything.
  EXPECT_EQ(bare[UrlComponent::Port], "");
  EXPECT_FALSE(bare[UrlComponent::Username].has_value());
  EXPECT_FALSE(bare[UrlComponent::Pathname].has_value());
  EXPECT_FALSE(bare[UrlComponent::Search].has_value());

  // Colons inside the brackets belong to the address, so only the one after `]` starts the port.
  EXPECT_EQ(parse_url_pattern_string("http://[::1]:8080/").value()[UrlComponent::Hostname], "[::1]");
}

TEST(UrlPattern, MatchesComponentByComponent) {
  struct Row {
    const char* pattern;
    const char* url;
    bool matches;
  };
  const Row rows[] = {
      {"https://*", "https://any.host/any/path?q=1#f", true},
      {"https://*", "http://any.host/", false},
      {"https://*", "https://h:8443/", false},
      {"https://*", "https://h:443/", true},
      {"https://example.com/*", "https://example.com/", true},
      {"https://example.com/*", "https://EXAMPLE.com/x/y", true},
      {"https://example.com/*", "https://sub.example.com/", false},
      {"https://example.com/*", "https://example.com.evil.net/", false},
      {"https://*.example.com/*", "https://sub.example.com/x", true},
      {"https://*.example.com/*", "https://a.b.example.com/x", true},
      {"https://*.example.com/*", "https://example.com/x", false},
      {"https://*.example.com/*", "https://evilexample.com/x", false},
      {"https://:sub.example.com/*", "https://a.example.com/", true},
      {"https://:sub.example.com/*", "https://a.b.example.com/", false},
      {"https://h/books/:id", "https://h/books/12", true},
      {"https://h/books/:id", "https://h/books/12/x", false},
      {"https://h/books/:id", "https://h/books/", false},
      {"https://h:443/x", "https://h/x", true},
      {"https://h/x\\*", "https://h/x*", true},
      {"https://h/x\\*", "https://h/xy", false},
      {"mailto:*", "mailto:a@b.c", true},
      {"https://*", "not a url", false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(url_pattern_matches(compile(r.pattern), std::string_view(r.url)), r.matches) << r.pattern << " vs " << r.url;
}

TEST(UrlPattern, RefusesWhatItCannotCompile) {
  EXPECT_EQ(parse_url_pattern_string("/relative/*").error(),
            "invalid URL pattern `/relative/*`: a pattern without a protocol needs a base URL");
  auto groups = parse_url_pattern_string("https://h/(\\d+)").value();
  // A regular expression group passes the parser and is refused only here, so a parsed pattern is
  // not yet a usable one.
  EXPECT_FALSE(compile_url_pattern(groups).has_value());
  auto modifier = parse_url_pattern_string("https://h/:id+").value();
  // The error quotes the component, leading slash included, and not the whole pattern string.
  EXPECT_EQ(compile_url_pattern(modifier).error(), "invalid URL pattern component `/:id+`: unsupported modifier `+`");
}

}  // namespace
}  // namespace tw
