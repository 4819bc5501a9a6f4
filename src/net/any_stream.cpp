#include "net/any_stream.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace tw::net {
namespace {

// An erased handler's executor cannot promise never to run the handler inline, which the transports
// require of the handlers they are given: they run on the stream's own executor, which is also where
// every caller of ours wants them.
template <class Handler>
auto on_executor_of(AnyStream& stream, Handler handler) {
  return boost::asio::bind_executor(stream.get_executor(), std::move(handler));
}

}  // namespace

AnyStream::executor_type AnyStream::get_executor() noexcept {
  return std::visit([](auto& stream) -> executor_type { return stream.get_executor(); }, stream_);
}

boost::beast::tcp_stream& AnyStream::tcp() noexcept {
  return std::visit([](auto& stream) -> boost::beast::tcp_stream& { return boost::beast::get_lowest_layer(stream); },
                    stream_);
}

void AnyStream::read_some(ReadBuffers buffers, IoHandler handler) {
  std::visit([&](auto& stream) { stream.async_read_some(std::move(buffers), on_executor_of(*this, std::move(handler))); },
             stream_);
}

void AnyStream::write_some(WriteBuffers buffers, IoHandler handler) {
  std::visit([&](auto& stream) { stream.async_write_some(std::move(buffers), on_executor_of(*this, std::move(handler))); },
             stream_);
}

void AnyStream::teardown(boost::beast::role_type role, boost::system::error_code& ec) {
  std::visit(
      [&](auto& stream) {
        using boost::beast::websocket::teardown;
        teardown(role, stream, ec);
      },
      stream_);
}

void AnyStream::async_teardown(boost::beast::role_type role, TeardownHandler handler) {
  std::visit(
      [&](auto& stream) {
        using boost::beast::websocket::async_teardown;
        async_teardown(role, stream, on_executor_of(*this, std::move(handler)));
      },
      stream_);
}

}  // namespace tw::net
