// `weft text` over the shared corpus, in parallel with a time limit per file: it never crashes
// or hangs, a file that does not open answers with its one error line, and the render pool's text
// jobs (`weft pool --text`) give the same text page for page.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corpus/corpus_sample.hpp"
#include "json/json.hpp"
#include "support/program_path.hpp"

namespace {

struct Outcome {
  std::string out;
  int status = 0;  // the shell's status: 124 for a time-out, 128 + n for signal n
};

Outcome run(const std::string& command) {
  Outcome outcome;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {"", -1};
  char buffer[65536];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) outcome.out.append(buffer, n);
  const int status = pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

TEST(TextCorpus, WeftTextNeverCrashesOrHangs) {
  const auto files = corpus::pdf_sample(96);
  if (files.empty()) GTEST_SKIP() << "the corpus is absent";
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::vector<std::string> failures;
  auto work = [&] {
    for (std::size_t i; (i = next++) < files.size();) {
      const std::string file = files[i].string();
      const Outcome o = run("timeout -s KILL 120 " + tw::test::program_path("weft") + " text " + quoted(file) + " 2>/dev/null");
      const bool opened_or_refused = o.status == 0 || (o.status == 1 && o.out.rfind("{\"error\":", 0) == 0);
      if (!opened_or_refused) {
        std::lock_guard lock(mutex);
        failures.push_back(file + " status " + std::to_string(o.status));
        continue;
      }
      if (o.status != 0) continue;
      const Outcome pool = run(tw::test::kWithoutExitLeakCheck + "timeout -s KILL 120 " + tw::test::program_path("weft") + " pool " + quoted(file) + " --text --threads 4 2>/dev/null");
      std::string joined;
      for (std::size_t at = 0; at < pool.out.size();) {
        const std::size_t end = pool.out.find('\n', at);
        const auto line = nlohmann::json::parse(pool.out.substr(at, end - at), nullptr, false);
        if (line.is_object()) joined += line.value("text", std::string()) + "\f";
        at = end == std::string::npos ? pool.out.size() : end + 1;
      }
      if (pool.status != 0 || joined != o.out) {
        std::lock_guard lock(mutex);
        failures.push_back(file + ": weft pool --text differs from weft text (status " + std::to_string(pool.status) + ")");
      }
    }
  };
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < 4; ++t) workers.emplace_back(work);
  for (auto& w : workers) w.join();
  for (const auto& f : failures) ADD_FAILURE() << f;
  std::printf("%zu files, %zu failures\n", files.size(), failures.size());
}

}  // namespace
