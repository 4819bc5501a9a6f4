#include <iostream>

#include "subcommands.hpp"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    return weft::run_weft(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
