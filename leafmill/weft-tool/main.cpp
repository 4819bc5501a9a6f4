#include <malloc.h>

#include <iostream>

#include "subcommands.hpp"

int main(int argc, char** argv) {
    // One short run over many pages: the heap a page frees is kept for the next one rather than
    // handed back and faulted in again, page after page.
    mallopt(M_TOP_PAD, 16 << 20);
    std::ios::sync_with_stdio(false);
    return weft::run_weft(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
