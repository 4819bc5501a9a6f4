#pragma once
// Captures what the code under test writes to the standard error stream.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/read_file.hpp"

namespace tw::test {

class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    std::snprintf(path_, sizeof path_, "/tmp/tw-stderr-XXXXXX");
    int fd = mkstemp(path_);
    saved_ = dup(2);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() { restore(); }
  // Stops capturing and answers what was written.
  std::string text() {
    restore();
    return captured_;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
    captured_ = read_file(path_);
    std::remove(path_);
  }
  char path_[32];
  int saved_ = -1;
  std::string captured_;
};

}  // namespace tw::test
