/*
 * Counts, per thread, the live scopes in which a failed allocation throws; counting is what allows
 * nesting.
 */
#include "core/allocation_failure.hpp"

namespace tw {
namespace {

thread_local int throwing_scopes = 0;

}  // namespace

bool allocation_failure_throws() noexcept { return throwing_scopes > 0; }

AllocationFailureThrows::AllocationFailureThrows() noexcept { ++throwing_scopes; }

AllocationFailureThrows::~AllocationFailureThrows() { --throwing_scopes; }

}  // namespace tw
