#pragma once
// Threads of the render pools that outlive their pool. A thread whose body has returned waits a
// while for the next body instead of ending, so the next document's pool starts on threads
// whose stacks, malloc arenas and memory are already mapped, and costs no thread creation.
#include <functional>
#include <string>

#include <pthread.h>

namespace leafmill {

// Render workers run below the threads that take their pages on (the collector, the pool's owner):
// while every core draws, one of those woken to pass a page on otherwise waited behind a worker's
// whole time slice, and the worker that drew the page waited that long for its next one (about
// a millisecond a page with four workers on four cores, a tenth of their time).
enum class PoolThreadPriority { Normal, Background };

// Runs `body` on an idle pool thread of the same priority, renamed, or else on a new named thread
// with the usual stack; false when no thread could be had.
bool start_pool_thread(std::string name, std::string os_name, PoolThreadPriority priority, std::function<void()> body,
                       pthread_t* handle = nullptr);

}  // namespace leafmill
