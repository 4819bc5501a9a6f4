#pragma once
// Starts the program as a child process with a chosen environment and collects its exit status and
// standard error.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tw::test {

class ChildProcess {
 public:
  // `env`: variables to set (a value of nullopt removes the variable).
  ChildProcess(const std::vector<std::string>& args, const std::map<std::string, std::optional<std::string>>& env,
               const std::string& cwd = "") {
    std::snprintf(err_path_, sizeof err_path_, "/tmp/tw-child-XXXXXX");
    int err_fd = mkstemp(err_path_);
    pid_ = fork();
    if (pid_ == 0) {
      for (const auto& [k, v] : env) v ? setenv(k.c_str(), v->c_str(), 1) : unsetenv(k.c_str());
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      dup2(err_fd, 2);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(err_fd);
  }
  ~ChildProcess() {
    if (!status_) {
      kill(pid_, SIGKILL);
      wait_for(std::chrono::seconds(5));
    }
    std::remove(err_path_);
  }
  pid_t pid() const { return pid_; }

  // The exit status, or -signal; nullopt when still running after `limit`.
  std::optional<int> wait_for(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int st = 0;
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
        break;
      }
      if (std::chrono::steady_clock::now() >= end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }
  std::string stderr_text() const {
    std::ifstream in(err_path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  pid_t pid_ = -1;
  char err_path_[32];
  std::optional<int> status_;
};

}  // namespace tw::test
