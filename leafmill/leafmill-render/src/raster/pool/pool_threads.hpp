#pragma once
// Threads of the render pools that outlive their pool. A thread whose body has returned waits a
// while for the next body instead of ending, so the next document's pool starts on threads
// whose stacks, malloc arenas and memory are already mapped, and costs no thread creation.
#include <functional>
#include <string>

#include <pthread.h>

namespace leafmill {

// Runs `body` on an idle pool thread, renamed, or else on a new named thread with the usual
// stack; false when no thread could be had.
bool start_pool_thread(std::string name, std::string os_name, std::function<void()> body, pthread_t* handle = nullptr);

}  // namespace leafmill
