#include "raster/pool/pool_threads.hpp"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "leafmill/thread_name.hpp"

namespace leafmill {
namespace {

// Long enough to span a viewer's opening of one document after another, short enough that
// idle threads do not linger once documents stop coming.
constexpr auto kIdleLife = std::chrono::seconds(10);
constexpr std::size_t kMaxIdleThreads = 16;
// How far below its starter a background thread runs: enough that a thread of normal priority
// woken on its core runs at once, while the workers still take most of a busy machine's share.
// A thread cannot come back up, so idle threads serve bodies of their own priority only.
constexpr int kBackgroundNiceness = 5;

void lower_current_thread() {
    const auto self = static_cast<id_t>(gettid());
    errno = 0;
    const int niceness = getpriority(PRIO_PROCESS, self);
    // Only advice: a thread left at its priority draws the same.
    if (errno == 0) setpriority(PRIO_PROCESS, self, std::min(niceness + kBackgroundNiceness, 19));
}

struct ThreadBody {
    std::string name, os_name;
    std::function<void()> body;
};

// An idle thread's mailbox; it lives on that thread's stack.
struct IdleThread {
    pthread_t handle{};
    PoolThreadPriority priority = PoolThreadPriority::Normal;
    std::condition_variable handed;
    std::optional<ThreadBody> next;
};

struct IdleThreads {
    std::mutex lock;
    std::vector<IdleThread*> waiting;  // the most recently idle last
};

// Never destroyed: idle threads may still wait on it while the process exits.
IdleThreads& idle_threads() {
    static auto* threads = new IdleThreads;
    return *threads;
}

// Runs `first`, the body the thread was started and named for, then the bodies later pools hand
// it while it waits idle.
void serve_pool_bodies(PoolThreadPriority priority, std::function<void()> first) {
    IdleThread self;
    self.handle = pthread_self();
    self.priority = priority;
    if (priority == PoolThreadPriority::Background) lower_current_thread();
    std::function<void()> body = std::move(first);
    for (;;) {
        {
            // Destroyed before the thread goes idle, so that nothing of the pool stays alive.
            auto running = std::move(body);
            running();
        }
        name_current_thread("leafmill-pool-idle", "lm-pool-idle");
        auto& idle = idle_threads();
        std::unique_lock guard(idle.lock);
        if (idle.waiting.size() >= kMaxIdleThreads) return;
        idle.waiting.push_back(&self);
        if (!self.handed.wait_for(guard, kIdleLife, [&self] { return self.next.has_value(); })) {
            std::erase(idle.waiting, &self);
            return;
        }
        ThreadBody next = std::move(*self.next);
        self.next.reset();
        guard.unlock();
        name_current_thread(std::move(next.name), next.os_name);
        body = std::move(next.body);
    }
}

}  // namespace

bool start_pool_thread(std::string name, std::string os_name, PoolThreadPriority priority, std::function<void()> body, pthread_t* handle) {
    {
        auto& idle = idle_threads();
        std::lock_guard guard(idle.lock);
        const auto same_priority = std::find_if(idle.waiting.rbegin(), idle.waiting.rend(),
                                                [priority](const IdleThread* thread) { return thread->priority == priority; });
        if (same_priority != idle.waiting.rend()) {
            IdleThread* thread = *same_priority;
            idle.waiting.erase(std::next(same_priority).base());
            thread->next = ThreadBody{std::move(name), std::move(os_name), std::move(body)};
            if (handle) *handle = thread->handle;
            // Under the lock: once it is released the thread may run the body and end.
            thread->handed.notify_one();
            return true;
        }
    }
    return start_named_thread(std::move(name), std::move(os_name),
                              [priority, first = std::move(body)]() mutable { serve_pool_bodies(priority, std::move(first)); }, handle);
}

}  // namespace leafmill
