/*
 * Checks a channel that carries a single value from a sender to a receiver, which may be on
 * different threads. Sending uses the sender up, and receive waits until a value arrives or the
 * channel closes without one.
 */
#include "core/one_shot.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

namespace tw {
namespace {

TEST(OneShot, TheValueSentOnAnotherThreadIsReceivedOnce) {
  auto [sender, receiver] = one_shot_channel<std::string>();
  std::thread worker([s = std::move(sender)]() mutable { std::move(s).send("pixels posted"); });
  auto got = receiver.receive();
  worker.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "pixels posted");
  EXPECT_EQ(receiver.receive().error(), kClosedChannelText);
}

TEST(OneShot, ASenderDroppedUnsentClosesTheChannel) {
  auto [sender, receiver] = one_shot_channel<Status>();
  // A queued job holding the sender is thrown away without running.
  auto job = std::make_shared<OneShotSender<Status>>(std::move(sender));
  // std::function needs a callable it can copy; the shared pointer allows that without copying the
  // sender.
  std::function<void()> queued = [job] { std::move(*job).send(Status{}); };
  std::thread dropper([q = std::move(queued)]() mutable { q = nullptr; });
  // The test's own reference must go too, or the sender would live on and receive would wait for
  // good.
  job.reset();
  auto got = receiver.receive();
  dropper.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "receiving on a closed channel");
}

TEST(OneShot, AnErrorValueArrivesAsTheValueNotAsAClosedChannel) {
  auto [sender, receiver] = one_shot_channel<Status>();
  std::move(sender).send(fail("no shared buffer"));
  auto got = receiver.receive();
  // The outer result tells whether anything arrived; the inner one is the Status that was sent.
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error(), "no shared buffer");
}

TEST(OneShot, AssigningOverASenderClosesItsChannel) {
  auto [first, first_receiver] = one_shot_channel<int>();
  auto [second, second_receiver] = one_shot_channel<int>();
  // The channel `first` had loses its sender and closes; from here on `first` feeds
  // second_receiver.
  first = std::move(second);
  EXPECT_EQ(first_receiver.receive().error(), kClosedChannelText);
  std::move(first).send(7);
  EXPECT_EQ(second_receiver.receive().value(), 7);
}

}  // namespace
}  // namespace tw
