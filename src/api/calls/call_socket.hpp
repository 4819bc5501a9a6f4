#pragma once
// The call socket's test seam.
#include <chrono>

namespace tw::api::calls {

// How long connecting, TLS and the handshake may take together (30 s unless a test sets another).
void set_call_socket_connect_bound_for_test(std::chrono::milliseconds bound);

}  // namespace tw::api::calls
