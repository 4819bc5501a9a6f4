#pragma once
// Named, detached threads with a fixed stack. The full name is kept in-process; the OS gets a
// short form, since it allows 15 bytes.
#include <functional>
#include <string>

#include <pthread.h>

namespace leafmill {

// The in-process name of the calling thread; empty for threads not started here.
const std::string& current_thread_name();
// Renames the calling thread, in-process and (shortened) for the OS.
void name_current_thread(std::string name, const std::string& os_name);

// Starts `body` on a detached thread with a 2 MiB stack; false when the thread could not be made.
bool start_named_thread(std::string name, std::string os_name, std::function<void()> body, pthread_t* handle = nullptr);

}  // namespace leafmill
