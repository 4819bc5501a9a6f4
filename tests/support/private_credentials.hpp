#pragma once

namespace tw::test {

// Gives this test process credential entries of its own (parallel test processes share one keyring)
// and starts it signed out, with `session-ended` armed.
void use_private_credentials();

}  // namespace tw::test
