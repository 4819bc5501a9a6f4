// The one wire form of replies and events: plain values compact, ordered records verbatim, ill-formed
// UTF-8 replaced.
#include "json/json.hpp"
#include "shell/reply_wire.hpp"

#include <gtest/gtest.h>

#include "core/host.hpp"
#include "shell/headless_host.hpp"
#include "shell/page_calls.hpp"

namespace tw {
namespace {

TEST(ReplyWire, EachReplyKind) {
  struct Case {
    const char* what;
    Reply reply;
    std::string wire;
  };
  // Ill-formed input: the lone \xff and the cut-off \xc3 each become one U+FFFD, written ef bf bd.
  // Bytes go out as base64: 0, 1, 254 give AAH+ and the remaining 255 gives /w==. An error stays a
  // string even when it contains JSON, so its quotes are escaped.
  const Case cases[] = {
      {"value, keys sorted", ReplyValue(nlohmann::json{{"b", 1}, {"a", "x"}}), R"({"ok":{"a":"x","b":1}})"},
      {"null", ReplyValue(nlohmann::json(nullptr)), R"({"ok":null})"},
      {"ordered record verbatim", ReplyValue(JsonText{R"({"z":1,"a":2})"}), R"({"ok":{"z":1,"a":2}})"},
      {"record with ill-formed UTF-8", ReplyValue(JsonText{"[\"a\xff\"]"}), "{\"ok\":[\"a\xef\xbf\xbd\"]}"},
      {"value with ill-formed UTF-8", ReplyValue(nlohmann::json("a\xc3")), "{\"ok\":\"a\xef\xbf\xbd\"}"},
      {"bytes", ReplyValue(Bytes{{0, 1, 254, 255}}), R"({"bytes":"AAH+/w=="})"},
      {"error", fail("api_error:{\"code\":\"x\"}"), R"({"err":"api_error:{\"code\":\"x\"}"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(reply_wire(c.reply), c.wire) << c.what;
}

TEST(ReplyWire, PageEventCarriesThePayloadVerbatimAfterWhatWasThere) {
  std::string script = "deliver(";
  append_page_event(script, "rec\"", 7, R"({"z":1,"a":2})");
  // The quote in the event name is escaped, while the payload goes in as it is, with z before a.
  // The bracket opened by deliver( is still open; closing it is left to the caller.
  EXPECT_EQ(script, R"(deliver({"event":"rec\"","id":7,"payload":{"z":1,"a":2}})");
}

TEST(EmitText, HeadlessHostRecordsTheTextAndItsValue) {
  HeadlessHost host;
  host.emit_text("rec", {"{\"z\":1,\"a\":\"\xff\"}"});
  host.emit("plain", {{"b", 1}, {"a", 2}});
  auto events = host.events();
  ASSERT_EQ(events.size(), 2u);
  // The text is repaired but keeps its key order; the parsed value beside it holds the same
  // repaired string.
  EXPECT_EQ(events[0].payload_text, "{\"z\":1,\"a\":\"\xef\xbf\xbd\"}");
  EXPECT_EQ(events[0].payload, (nlohmann::json{{"z", 1}, {"a", "\xef\xbf\xbd"}}));
  // An event emitted as a value has no text of its own, so its text is the compact dump with
  // sorted keys.
  EXPECT_EQ(events[1].payload_text, R"({"a":2,"b":1})");
}

}  // namespace
}  // namespace tw
