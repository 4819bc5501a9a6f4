// Every script in scripts/ answers --help with its usage and refuses an argument it does not take
// with one line, before it installs, configures or builds anything. The scripts run from a copy of
// the folder in an empty tree, so a script that went on to build would find nothing to build.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/command_calls.hpp"
#include "support/program_path.hpp"
#include "support/read_file.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

struct Ran {
  int status = -1;
  std::string out, err;
};

TEST(Scripts, AnswerHelpAndRefuseUnexpectedArguments) {
  const fs::path tree = test::make_temp_dir("tw-scripts");
  fs::copy(test::source_path("scripts"), tree / "scripts", fs::copy_options::recursive);
  auto run = [&](const std::string& script, const std::string& argument) {
    const std::string command = fmt::format("'{}' {} >'{}' 2>'{}' </dev/null", (tree / "scripts" / script).string(),
                                            argument, (tree / "out").string(), (tree / "err").string());
    const int raw = std::system(command.c_str());
    return Ran{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, test::read_file(tree / "out"), test::read_file(tree / "err")};
  };
  int scripts = 0;
  for (const auto& entry : fs::directory_iterator(tree / "scripts")) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    ++scripts;
    const Ran help = run(name, "--help");
    EXPECT_EQ(help.status, 0) << name << ": " << help.err;
    EXPECT_TRUE(help.out.starts_with("usage: scripts/" + name)) << name << ": " << help.out;
    // The program `run` starts takes the arguments after it.
    if (name == "run") continue;
    // The first wrong argument is the one named.
    for (const char* arguments : {"--no-such-option", "--no-such-option --another"}) {
      const Ran refused = run(name, arguments);
      EXPECT_EQ(refused.status, 2) << name << " " << arguments;
      EXPECT_TRUE(refused.err.starts_with("scripts/" + name + ": unexpected argument '--no-such-option'"))
          << arguments << ": " << refused.err;
      EXPECT_EQ(refused.err.find('\n'), refused.err.size() - 1) << name << ": " << refused.err;
    }
  }
  EXPECT_GE(scripts, 7);
  fs::remove(tree / "out");
  fs::remove(tree / "err");
  fs::remove_all(tree / "scripts");
  // Nothing was configured or built beside the scripts.
  EXPECT_TRUE(fs::is_empty(tree));
  fs::remove_all(tree);
}

}  // namespace
}  // namespace tw
