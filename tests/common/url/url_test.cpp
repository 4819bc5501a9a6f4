/*
 * Compares parse_url with the URL class of Node over one table of inputs. The table is written to
 * a temporary JSON file, a Node script prints one result per case in the same order, and the test
 * walks both by index, part by part. The table holds no expected values, so a new case needs only
 * an input and, if relative, a base that itself parses. Without Node that comparison is skipped;
 * the checks of error texts and of stable reparsing still run.
 */
#include "json/json.hpp"
#include "url/url.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

namespace tw {
namespace {

// A null base means that none is given. That differs from an empty input, which is a valid
// reference and resolves against its base.
struct Case {
  const char* input;
  const char* base = nullptr;
};

// Inputs where naive parsers go wrong; each is resolved by Node's URL too and the results compared.
const Case kCases[] = {
    {"https://example.com"},
    {"HTTPS://EXAMPLE.COM:443/A/./b/../c?x=1#Frag"},
    {"  \t http://exa\nmple.com/pa\tth \r\n"},
    {"http:\\\\example.com\\a\\b"},
    {"http://example.com:80/"},
    {"http://example.com:8080"},
    {"ws://h:80/x"},
    {"wss://h:443/x"},
    {"ftp://h:21/x"},
    {"http://h:65536/"},
    {"http://h:/"},
    {"http://h:12a/"},
    {"http://0x7f.1/"},
    {"http://0177.0.0.1/"},
    {"http://2130706433/"},
    {"http://127.1/"},
    {"http://192.168.0.257/"},
    {"http://1.2.3.4.5/"},
    {"http://0x100000000/"},
    {"http://1.2.3.09/"},
    {"http://foo.09/"},
    {"http://example.com./"},
    {"http://[::1]:8080/"},
    {"http://[0:0:0:0:0:0:13.1.68.3]/"},
    {"http://[2001:db8:0:0:1:0:0:1]/"},
    {"http://[1:0::]/"},
    {"http://[::ffff:192.168.0.1]/"},
    {"http://[1::2::3]/"},
    {"http://[::1/"},
    {"http://münchen.de/"},
    {"http://Bücher.example/ä?ö#ü"},
    {"http://xn--mnchen-3ya.de/"},
    {"http://xn--a.com/"},
    {"http://☕.com/"},
    {"http://faß.de/"},
    {"http://FASS.de/"},
    {"http://ａｂｃ.com/"},
    {"http://%E2%98%95.com/"},
    {"http://%zz/"},
    {"http://a..b/"},
    {"http://-a-.com/"},
    {"http://ab--c.com/"},
    {"http://xn--ls8h.la/"},
    {"http://a‍b.com/"},
    {"http://0x/"},
    {"http://256/"},
    {"http://4294967295/"},
    {"http://4294967296/"},
    {"http://1.2.3.4./"},
    {"http://[::127.0.0.1]/"},
    {"http://[fe80::1%25eth0]/"},
    {"http://[::1.2.3]/"},
    {"http://[1:2:3:4:5:6:7:8:9]/"},
    {"sc://ñ/x"},
    {"sc://%/x"},
    {"sc://h:123/x"},
    {"sc://h:0080/x"},
    {"http://h:0080/x"},
    {"sc:\\\\h\\x"},
    {"http://example.com/%7Efoo/%zz/é"},
    {"http://ex%41mple.com/"},
    {"http://exa mple.com/"},
    {"http://a<b/"},
    {"http://a%25b/"},
    {"http://user:pa:ss@host/"},
    {"http://us@er:p@ss@host/"},
    {"http://@host/"},
    {"http://user@/"},
    {"http:///host/path"},
    {"http://h/a/b/../../../../c"},
    {"http://h/a/%2e%2E/b/%2e/c"},
    {"http://h/a/.."},
    {"http://h/a/."},
    {"http://h/a b/\"q\"/<x>/{y}/`z`/^/|"},
    {"http://u^s|r:p^w@h/"},
    {"http://h/?a b'c\"d<e>#f g`h"},
    {"foo://h/?a'b"},
    {"http://h/#a#b"},
    {"mailto:someone@example.com?subject=Hi there"},
    {"tel:+1-555-0100"},
    {"tarnwell://open/course?id=5"},
    {"twfile://localhost/path/to/file.pdf"},
    {"foo:/a/../../b"},
    {"foo://"},
    {"foo:////x"},
    {"data:text/plain,hello"},
    {"javascript:alert(1)"},
    {"file:///C:/Windows/../x"},
    {"file://localhost/etc/hosts"},
    {"file://server/share/x"},
    {"file:c:\\foo\\bar"},
    {"file:/etc/passwd"},
    {"../x", "http://h/a/b/c"},
    {"..\\x", "http://h/a/b/c"},
    {"/x?y#z", "https://h:8443/a/b"},
    {"//other/x", "https://h/a"},
    {"?q", "http://h/a/b?old#frag"},
    {"#f", "http://h/a/b?old#frag"},
    {"", "http://h/a/b?old#frag"},
    {"g;x?y#s", "http://a/b/c/d;p?q"},
    {"../../../g", "http://a/b/c/d;p?q"},
    {"http:g", "http://a/b/c/d;p?q"},
    {"https:g", "http://a/b/c/d;p?q"},
    {"x", "mailto:a@b"},
    {"#x", "mailto:a@b"},
    {"x", "file:///C:/dir/file"},
    {"/y", "file:///C:/dir/file"},
    {"relative"},
    {"http://"},
    {"https://quizlet.com/123/set-name/"},
    {"https://www.quizlet.com/x"},
};

// The shell returns a non-zero status when the command is not found, so a missing Node and a
// failing one both count as unavailable.
bool node_available() { return std::system("node --version > /dev/null 2>&1") == 0; }

// Node's reading of every case: the URL object's parts, or null where Node refuses the input.
nlohmann::json node_results() {
  nlohmann::json cases = nlohmann::json::array();
  // Each case becomes a two-element list. A missing base is written as JSON null, which the script
  // tests for to choose the one-argument constructor.
  for (const auto& c : kCases) cases.push_back({c.input, c.base ? nlohmann::json(c.base) : nlohmann::json()});
  auto dir = std::filesystem::temp_directory_path();
  // The process id keeps test processes running at the same time from sharing a file.
  auto in_path = dir / ("tw-url-cases-" + std::to_string(::getpid()) + ".json");
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before Node opens it.
  std::ofstream(in_path) << cases.dump();
  // The script is placed between double quotes on a shell command line, so it must contain no
  // double quote, dollar sign or backtick. With -e there is no script path in the arguments, which
  // is why the file name is at argv[1].
  std::string script =
      "const cases = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));"
      "console.log(JSON.stringify(cases.map(([i, b]) => { try { const u = b === null ? new URL(i) : new URL(i, b);"
      "return {href: u.href, protocol: u.protocol, username: u.username, password: u.password, host: u.host,"
      "hostname: u.hostname, port: u.port, pathname: u.pathname, search: u.search, hash: u.hash, origin: u.origin};"
      "} catch (e) { return null; } })));";
  std::string command = "node -e \"" + script + "\" " + in_path.string();
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 4096> chunk;
    while (std::size_t n = fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
    pclose(pipe);
  }
  // pclose waits for Node to exit, so the input file is no longer in use here.
  std::filesystem::remove(in_path);
  // If Node could not be started or printed nothing, out is empty and parse throws, which fails
  // the test.
  return nlohmann::json::parse(out);
}

TEST(Url, AgreesWithNodeOnTrickyInputs) {
  if (!node_available()) GTEST_SKIP() << "node is not installed";
  auto expected = node_results();
  // The loop indexes both lists together, so unequal lengths must stop the test first.
  ASSERT_EQ(expected.size(), std::size(kCases));
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(std::string("input ") + c.input + (c.base ? std::string(" base ") + c.base : ""));
    std::optional<Url> base;
    // value() throws when the base is refused, so a bad base in the table fails the test and is
    // not taken for a refused input.
    if (c.base) base = parse_url(c.base).value();
    auto got = parse_url(c.input, base ? &*base : nullptr);
    const auto& want = expected[i];
    if (want.is_null()) {
      // The message is evaluated only when the check fails, that is when got holds a URL, so the
      // dereference is valid.
      EXPECT_FALSE(got.has_value()) << got->href();
      continue;
    }
    // The lines below dereference got, so this has to be an ASSERT; it also ends the test, leaving
    // later cases unchecked.
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->href(), want["href"]);
    EXPECT_EQ(got->protocol(), want["protocol"]);
    EXPECT_EQ(got->username, want["username"]);
    EXPECT_EQ(got->password, want["password"]);
    EXPECT_EQ(got->host_and_port(), want["host"]);
    EXPECT_EQ(got->hostname(), want["hostname"]);
    EXPECT_EQ(got->port_text(), want["port"]);
    EXPECT_EQ(got->pathname(), want["pathname"]);
    EXPECT_EQ(got->search(), want["search"]);
    EXPECT_EQ(got->hash(), want["hash"]);
    EXPECT_EQ(got->origin(), want["origin"]);
  }
}

TEST(Url, ErrorsSayWhy) {
  EXPECT_EQ(parse_url("relative").error(), "invalid URL: relative URL without a base");
  // 99999 is above 65535, the largest port.
  EXPECT_EQ(parse_url("http://h:99999/").error(), "invalid URL: port out of range");
  EXPECT_EQ(parse_url("http://[1::2::3]/").error(), "invalid URL: IPv6 address compressed twice");
}

TEST(Url, ReparsingTheSerialisationIsStable) {
  for (const auto& c : kCases) {
    std::optional<Url> base;
    if (c.base) base = parse_url(c.base).value();
    auto first = parse_url(c.input, base ? &*base : nullptr);
    // Refused inputs have nothing to serialise.
    if (!first) continue;
    auto again = parse_url(first->href());
    ASSERT_TRUE(again.has_value()) << first->href();
    EXPECT_EQ(again->href(), first->href());
  }
}

}  // namespace
}  // namespace tw
