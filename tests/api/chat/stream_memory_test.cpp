// A large record is let go of before its event is built: when the event of each stream kind reaches
// the page, the budget of all senders counts what handing the record on may make, no longer the record.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>

#include "chat_fixture.hpp"
#include "core/event_window.hpp"
#include "net/event_stream.hpp"

namespace tw::chat::testing {
namespace {

using nlohmann::json;
using test::Reply;

// Takes every event at once, noting for each what the budget of all senders counted as it arrived.
class CountingPage : public HeadlessHost {
 public:
  void emit_text_held(std::string_view event, JsonText payload, std::shared_ptr<const void>) override {
    {
      std::lock_guard lock(mutex_);
      counted_[payload.text.size()] = event_budget_counted_for_test();
    }
    emit_text(event, payload);
  }
  // What was counted as the event whose wire text is `size` bytes arrived; none when none did.
  std::optional<std::size_t> counted_at(std::size_t size) {
    std::lock_guard lock(mutex_);
    auto found = counted_.find(size);
    return found == counted_.end() ? std::nullopt : std::optional(found->second);
  }

 private:
  std::mutex mutex_;
  std::map<std::size_t, std::size_t> counted_;
};

class StreamMemory : public ChatTest {
 protected:
  void SetUp() override {
    ChatTest::SetUp();
    set_host(&page);
  }
  CountingPage page;
};

TEST_F(StreamMemory, ALargeRecordIsLetGoOfBeforeItsEventIsBuilt) {
  const std::string text(std::size_t{4} << 20, 'w');
  struct Case {
    const char* command;
    json args;
    const char* path;
    std::string event, data;
    json payload;
  } cases[] = {
      {"writer_stream", {{"streamId", "w"}, {"moduleId", "m"}, {"action", "a"}, {"text", "t"}},
       "/modules/m/writer/stream", "token", json{{"delta", text}}.dump(), {{"delta", text}, {"streamId", "w"}}},
      {"assignment_stream",
       {{"streamId", "a"}, {"moduleId", "m"}, {"assignmentDocIds", {1}}, {"rubricDocIds", json::array()}},
       "/modules/m/assignment/stream", "step", json(text).dump(), {{"data", text}, {"event", "step"}, {"streamId", "a"}}},
      {"generate_practice_stream",
       {{"streamId", "p"}, {"moduleId", "m"}, {"resourceDocumentIds", json::array()}, {"count", 1}},
       "/modules/m/practice/stream", "question", json{{"index", 0}, {"question", text}}.dump(),
       {{"index", 0}, {"question", text}, {"streamId", "p"}}},
      {"chat_send",
       {{"streamId", "c"}, {"conversationId", "c/1"}, {"message", "hi"}, {"mentionDocIds", json::array()}, {"language", ""}},
       "/conversations/c%2F1/messages", "token", json{{"delta", text}}.dump(), {{"delta", text}, {"streamId", "c"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    svc.on("POST", c.path,
           Reply::text(200, "event: " + c.event + "\ndata: " + c.data + "\n\nevent: done\ndata: {}\n\n", "text/event-stream"));
    call(c.command, c.args);
    auto counted = page.counted_at(c.payload.dump().size());
    ASSERT_TRUE(counted);
    // Held for it then, beside what its handing on was counted for: a small line buffer at most.
    EXPECT_LT(*counted, net::handing_on_bytes(c.data.size()) + c.data.size() / 4);
  }
}

}  // namespace
}  // namespace tw::chat::testing
