// Asks for more memory than any machine has; the allocation guard must report it and end the process.
#include <cstdio>
#include <cstdlib>
#include <new>

int main(int argc, char** argv) {
  std::size_t size = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : (std::size_t{1} << 46);
  try {
    char* p = new char[size];
    p[0] = 1;
    std::printf("allocated\n");
  } catch (...) {
    std::printf("caught\n");  // must never happen: allocation failure is not an exception here
  }
  return 0;
}
