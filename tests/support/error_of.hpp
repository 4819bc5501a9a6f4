#pragma once
// The error text of a failed result, "<ok>" for a success: one comparison checks both outcomes.
#include <string>

namespace tw::test {

template <class Outcome>
std::string error_of(const Outcome& outcome) {
  return outcome ? std::string("<ok>") : std::string(outcome.error());
}

}  // namespace tw::test
