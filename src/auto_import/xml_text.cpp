#include <expat.h>

#include <memory>

#include "auto_import/extract.hpp"

namespace tw::auto_import {
namespace {

constexpr std::size_t kFeedBytes = 65'536;

struct Gathering {
  XML_Parser parser;
  std::string_view run_tag;
  std::string_view paragraph_tag;
  std::size_t limit;
  std::string text;
  int open_runs = 0;

  void stop_when_full() {
    if (text.size() >= limit) XML_StopParser(parser, XML_FALSE);
  }
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char**) {
  auto& g = *static_cast<Gathering*>(data);
  if (g.run_tag == name) ++g.open_runs;
}

void XMLCALL on_end(void* data, const XML_Char* name) {
  auto& g = *static_cast<Gathering*>(data);
  if (g.run_tag == name) {
    if (g.open_runs > 0) --g.open_runs;
  } else if (g.paragraph_tag == name && XML_GetCurrentByteCount(g.parser) > 0) {
    // A self-closing paragraph reports its end with no bytes of its own and adds nothing.
    g.text.push_back('\n');
    g.stop_when_full();
  }
}

void XMLCALL on_text(void* data, const XML_Char* text, int length) {
  auto& g = *static_cast<Gathering*>(data);
  if (g.open_runs == 0) return;
  g.text.append(text, static_cast<std::size_t>(length));
  g.stop_when_full();
}

using Parser = std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)>;

}  // namespace

std::string xml_paragraph_text(std::string_view part, std::string_view run_tag, std::string_view paragraph_tag,
                               std::size_t text_limit) {
  if (text_limit == 0) return {};
  // The plain parser (names arrive with their prefix, "w:t"), encoding forced to UTF-8; expat's
  // defaults load no external entity.
  Parser parser(XML_ParserCreate("UTF-8"), XML_ParserFree);
  if (!parser) return {};
  Gathering g{parser.get(), run_tag, paragraph_tag, text_limit, {}, 0};
  XML_SetUserData(parser.get(), &g);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  for (std::size_t offset = 0;;) {
    const std::size_t length = std::min(kFeedBytes, part.size() - offset);
    const bool last = offset + length == part.size();
    // An error (malformed XML, or the stop at the limit) keeps what was gathered so far.
    if (XML_Parse(parser.get(), part.data() + offset, static_cast<int>(length), last) != XML_STATUS_OK || last)
      break;
    offset += length;
  }
  return std::move(g.text);
}

}  // namespace tw::auto_import
