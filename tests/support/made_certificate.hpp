#pragma once
// A self-signed certificate for the loopback names (127.0.0.1, localhost), made when a test runs, so
// that nothing but the test that made it can trust it.
#include <string>

namespace tw::test {

struct MadeCertificate {
  std::string certificate_pem;
  std::string key_pem;
};

// Valid from an hour ago for a day; throws when OpenSSL cannot make it.
MadeCertificate make_loopback_certificate();

}  // namespace tw::test
