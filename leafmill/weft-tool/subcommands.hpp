#pragma once
// The subcommands of `weft`, one row each: the usage text and the dispatch both read this table, so
// a subcommand is listed exactly when it runs.
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace weft {

// args[0] is the subcommand's name; the password is given with `--password P`, taken out of args.
using SubcommandRun = int (*)(const std::vector<std::string>& args, const std::optional<std::string>& password,
                              std::ostream& out, std::ostream& err);

struct Subcommand {
    std::string_view name;
    std::string_view arguments;  // what follows the name in its usage line
    SubcommandRun run;
};

// Every subcommand's usage line, as bare `weft` prints it.
std::string weft_usage();
// "usage: weft NAME ARGUMENTS\n": what a subcommand prints when its arguments do not fit.
std::string subcommand_usage(std::string_view name);

// Runs the subcommand args[0] names; `--help` (or `-h`) alone prints the usage on `out` and answers 0;
// with no subcommand, or an unknown one, the usage goes to `err` and the answer is 1.
int run_weft(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace weft
