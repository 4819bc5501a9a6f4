#pragma once
// The asynchronous runtime: one io_context run by a few worker threads, for timers, WebSockets and
// long-lived tasks. Blocking work goes to the blocking pool instead (runtime.hpp).
namespace boost::asio {
class io_context;
}

namespace tw {

// Started on first use; runs for the life of the process.
boost::asio::io_context& io_runtime();

}  // namespace tw
