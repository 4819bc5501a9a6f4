#pragma once
// A TCP stream, plain or under TLS, behind one type: the WebSocket and HTTP layers above it are then
// compiled once rather than once per transport (a WebSocket stream over TLS is the slowest code of
// ours to compile). Reads, writes and the WebSocket teardown are handed to the transport underneath.
#include <variant>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/container/small_vector.hpp>

namespace tw::net {

class AnyStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

  explicit AnyStream(boost::beast::tcp_stream plain) : stream_(std::move(plain)) {}
  explicit AnyStream(TlsStream tls) : stream_(std::move(tls)) {}

  executor_type get_executor() noexcept;
  // The TCP layer, under TLS or not.
  boost::beast::tcp_stream& tcp() noexcept;
  // The TLS layer; none on plain TCP.
  TlsStream* tls() noexcept { return std::get_if<TlsStream>(&stream_); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& buffers) {
          read_some(ReadBuffers(boost::asio::buffer_sequence_begin(buffers), boost::asio::buffer_sequence_end(buffers)),
                    std::move(handler));
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& buffers) {
          write_some(WriteBuffers(boost::asio::buffer_sequence_begin(buffers), boost::asio::buffer_sequence_end(buffers)),
                     std::move(handler));
        },
        token, buffers);
  }

  using IoHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
  using TeardownHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
  void teardown(boost::beast::role_type role, boost::system::error_code& ec);
  void async_teardown(boost::beast::role_type role, TeardownHandler handler);

 private:
  using ReadBuffers = boost::container::small_vector<boost::asio::mutable_buffer, 4>;
  using WriteBuffers = boost::container::small_vector<boost::asio::const_buffer, 4>;
  void read_some(ReadBuffers buffers, IoHandler handler);
  void write_some(WriteBuffers buffers, IoHandler handler);

  std::variant<boost::beast::tcp_stream, TlsStream> stream_;
};

// Found by the WebSocket stream through argument-dependent lookup: closing the connection after a
// failure, and at the end of the closing handshake.
inline void beast_close_socket(AnyStream& stream) { stream.tcp().close(); }

inline void teardown(boost::beast::role_type role, AnyStream& stream, boost::system::error_code& ec) {
  stream.teardown(role, ec);
}

template <class Handler>
void async_teardown(boost::beast::role_type role, AnyStream& stream, Handler&& handler) {
  stream.async_teardown(role, AnyStream::TeardownHandler(std::forward<Handler>(handler)));
}

}  // namespace tw::net
