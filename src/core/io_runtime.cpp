/*
 * Runs one shared io_context on two detached threads; the first call starts them, and the static
 * initialiser ensures that concurrent first calls do so only once.
 */
#include "core/io_runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "core/runtime.hpp"

namespace tw {

namespace {

struct Runtime {
  static constexpr int kWorkers = 2;
  boost::asio::io_context io{kWorkers};
  // Without this guard run() would return as soon as no work was left, and the workers would end.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running{io.get_executor()};
};

}  // namespace

boost::asio::io_context& io_runtime() {
  static Runtime* runtime = [] {
    auto* r = new Runtime;  // never destroyed: detached workers run it until the process ends
    for (int i = 0; i < Runtime::kWorkers; ++i) {
      std::thread([r, i] {
        set_thread_name("tw-async-" + std::to_string(i));
        r->io.run();
      }).detach();
    }
    return r;
  }();
  return runtime->io;
}

}  // namespace tw
