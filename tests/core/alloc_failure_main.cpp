// Asks for more memory than any machine has. Plainly, the allocation guard must report it and end the
// process; with "answered", inside answer_allocation_failure, the failure must come back as its error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/allocation_failure.hpp"

namespace {

char* allocate(std::size_t size) {
  char* p = new char[size];
  p[0] = 1;
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t size = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : (std::size_t{1} << 46);
  if (argc > 2 && std::strcmp(argv[2], "answered") == 0) {
    const tw::Result<int> answer = tw::answer_allocation_failure([&]() -> tw::Result<int> {
      delete[] allocate(size);
      return 0;
    });
    std::printf("%s\n", answer ? "allocated" : ("answered: " + answer.error()).c_str());
    std::fflush(stdout);
    // Outside the scope a failure ends the process again.
    delete[] allocate(size);
    return 0;
  }
  try {
    delete[] allocate(size);
    std::printf("allocated\n");
  } catch (...) {
    std::printf("caught\n");  // must never happen: allocation failure is not an exception here
  }
  return 0;
}
