/*
 * Lets a test act as the browser in a sign-in. SetUp shortens the waits, sends Google's token
 * exchange to the fake service and records each URL the command opens. A test calls start(), takes
 * the URL from next_url(), reads port and state from it, sends the redirect with browser_get() and
 * then collects the reply from the future. The opener and the test both take mutex_ before
 * touching the URL queue or the injected error.
 */
#pragma once
// Plays the browser for the sign-in listener: raw requests over plain sockets, and the URL the
// command handed to the (recording) opener.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "account/loopback.hpp"
#include "account/oauth.hpp"
#include "account_fixture.hpp"
#include "platform/browser.hpp"
#include "support/dispatched_reply.hpp"

namespace tw::account {

// Sends `raw` to 127.0.0.1:port and reads the answer until the listener closes.
inline std::string browser_send(std::uint16_t port, std::string_view raw) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "<connect failed>";
  }
  // MSG_NOSIGNAL makes a send to a closed connection fail instead of raising SIGPIPE, which would
  // end the test process. The half-close that follows marks the end of the request but leaves the
  // answer readable.
  if (!raw.empty()) ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string out;
  char buffer[4096];
  while (true) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// A connection to 127.0.0.1:port that sends nothing and stays open until closed.
inline int open_silent_connection(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  return fd;
}

inline std::string browser_get(std::uint16_t port, std::string_view target) {
  return browser_send(port, "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n");
}

// The decoded query parameters of a URL.
inline std::map<std::string, std::string> url_query(const std::string& url) {
  std::map<std::string, std::string> out;
  // The parser expects an HTTP request line, so the URL is wrapped as one.
  for (auto& [k, v] : parse_redirect_query("GET " + url + " HTTP/1.1")) out[k] = percent_decode_text(v);
  return out;
}

class BrowserSignInTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    ProviderEndpoints endpoints;
    endpoints.google_token = svc.base_url() + "/token";
    // A redirect has to arrive within 1.5 seconds, which also keeps the timeout cases short.
    endpoints.google_wait = std::chrono::milliseconds(1500);
    endpoints.apple_wait = std::chrono::milliseconds(1500);
    set_provider_endpoints_for_test(endpoints);
    platform::set_url_opener_for_test([this](const std::string& url) -> Status {
      std::lock_guard lock(mutex_);
      // A failed open queues no URL, so next_url() would then wait its full ten seconds.
      if (!open_error_.empty()) return fail(open_error_);
      urls_.push_back(url);
      opened_.notify_all();
      return {};
    });
  }
  void TearDown() override {
    // The opener captures `this`, so it must be gone before the fixture is destroyed.
    platform::set_url_opener_for_test(nullptr);
    set_provider_endpoints_for_test(std::nullopt);
    AccountTest::TearDown();
  }

  std::future<tw::Reply> start(std::string command, nlohmann::json args) {
    return tw::test::reply_future(std::move(command), std::move(args), [this](Call& call) { host.invoke(std::move(call)); });
  }

  // The next URL the command opened in the "browser".
  std::string next_url() {
    std::unique_lock lock(mutex_);
    // The predicate also covers a URL queued before this call, whose notification has already
    // passed.
    opened_.wait_for(lock, std::chrono::seconds(10), [&] { return !urls_.empty(); });
    if (urls_.empty()) return "<no url>";
    std::string url = urls_.front();
    urls_.pop_front();
    return url;
  }

  static std::string reply_error(std::future<tw::Reply>& f) {
    auto r = f.get();
    return r ? "<ok>" : r.error();
  }

  void fail_browser_with(std::string text) {
    std::lock_guard lock(mutex_);
    // The error stays in force for later opens in the same test.
    open_error_ = std::move(text);
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  std::deque<std::string> urls_;
  std::string open_error_;
};

}  // namespace tw::account
