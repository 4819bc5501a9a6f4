/*
 * Starts detached threads with a fixed stack size and gives each a full name, kept in thread-local
 * storage, and a short one for the system. The start data is on the heap and belongs to the new
 * thread once pthread_create succeeds.
 */
#include "leafmill/thread_name.hpp"

#include <memory>

#include "render_limits.hpp"

namespace leafmill {
namespace {

thread_local std::string t_name;

struct Start {
    std::string name, os_name;
    std::function<void()> body;
};

void* thread_main(void* raw) {
    std::unique_ptr<Start> start(static_cast<Start*>(raw));
    name_current_thread(std::move(start->name), start->os_name);
    auto body = std::move(start->body);
    // Frees the start data before the body, which may run long.
    start.reset();
    body();
    return nullptr;
}

}  // namespace

const std::string& current_thread_name() { return t_name; }

void name_current_thread(std::string name, const std::string& os_name) {
    t_name = std::move(name);
    // Linux allows 15 bytes plus the terminator and rejects longer names.
    pthread_setname_np(pthread_self(), os_name.substr(0, 15).c_str());
}

bool start_named_thread(std::string name, std::string os_name, std::function<void()> body, pthread_t* handle) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, kThreadStackBytes);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto start = std::make_unique<Start>(Start{std::move(name), std::move(os_name), std::move(body)});
    pthread_t thread{};
    const bool started = pthread_create(&thread, &attr, thread_main, start.get()) == 0;
    pthread_attr_destroy(&attr);
    if (!started) return false;
    // The new thread may already have freed it, so only the pointer is dropped.
    start.release();
    if (handle) *handle = thread;
    return true;
}

}  // namespace leafmill
