// The process entry: everything starts in `run`.
#include "app/run.hpp"

int main(int argc, char** argv) { return tw::run(argc, argv); }
