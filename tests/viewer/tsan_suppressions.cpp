// Linked into the ThreadSanitizer build of the stress test only. Cairo hands freed clips and
// states from one thread's context to another's through a lock-free pool, whose atomics the
// sanitizer cannot see in the uninstrumented library: the reuse reads as a race inside Cairo.
extern "C" const char* __tsan_default_suppressions() { return "race:libcairo.so.2\n"; }
