/*
 * Switches to a service name made from the process id and a random number first, so the clearing
 * afterwards works under that name.
 */
#include "support/private_credentials.hpp"

#include <unistd.h>

#include <random>
#include <string>

#include "net/tokens.hpp"

namespace tw::test {

void use_private_credentials() {
  std::random_device random;
  net::set_credential_service_for_test("com.tarnwell.desktop.test-" + std::to_string(getpid()) + "-" +
                                       std::to_string(random()));
  net::clear_tokens();
  net::rearm_session_ended();
}

}  // namespace tw::test
