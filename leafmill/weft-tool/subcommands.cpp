/*
 * Chooses and runs a weft command from one table, which also supplies the usage text, so a command
 * added there is both callable and listed. run_weft first takes the password out of the arguments,
 * then looks up the first remaining one and calls its row's function with the rest. The command
 * name stays at args[0], because several rows share a function.
 */
#include "subcommands.hpp"

#include <openssl/crypto.h>

#include <ostream>

#include "commands.hpp"
#include "interp_commands.hpp"
#include "pool_command.hpp"
#include "render_command.hpp"
#include "report_command.hpp"

namespace weft {
namespace {

// In the toolkit's layer order: the reader, the interpreter, the render pool, page text, inspection.
constexpr Subcommand kSubcommands[] = {
    {"info", "FILE", run_document_command},
    {"object", "FILE NUM [GEN]", run_document_command},
    {"stream", "FILE NUM", run_document_command},
    {"pages", "FILE", run_pages_command},
    {"object-at", "FILE OFFSET", run_offset_command},
    {"decode-at", "FILE OFFSET", run_offset_command},
    {"trace", "FILE PAGE", run_trace_command},
    {"render", "FILE PAGE|FIRST-LAST [--scale S] [--tile X Y W H] -o OUT.png", run_render_command},
    {"pool", "FILE [--threads N] [--scale S] [--time-limit SEC] [--text] [--no-hash]", run_pool_command},
    {"text", "FILE [--page N]", run_text_command},
    {"report", "FILE [--source auto|reader|compat]", run_report_command},
};

// The pointer refers to the static table and stays valid; null means no such command.
const Subcommand* find_subcommand(std::string_view name) {
    for (const auto& row : kSubcommands)
        if (row.name == name) return &row;
    return nullptr;
}

int print_usage(std::ostream& err) {
    err << weft_usage();
    return 1;
}

}  // namespace

std::string weft_usage() {
    std::string text;
    for (const auto& row : kSubcommands) {
        // Later lines are indented so that the command names line up under the first.
        text += text.empty() ? "usage: weft " : "       weft ";
        text.append(row.name).append(" ").append(row.arguments).append("\n");
    }
    return text + "every command also takes --password P\n";
}

// An unknown name gets the full usage text.
std::string subcommand_usage(std::string_view name) {
    const Subcommand* row = find_subcommand(name);
    return row ? "usage: weft " + std::string(row->name) + " " + std::string(row->arguments) + "\n" : weft_usage();
}

int run_weft(const std::vector<std::string>& all_args, std::ostream& out, std::ostream& err) {
    if (all_args.size() == 1 && (all_args[0] == "--help" || all_args[0] == "-h")) {
        out << weft_usage();
        return 0;
    }
    std::vector<std::string> args;
    std::optional<std::string> password;
    // The option may stand anywhere, even before the command name. If it is repeated, the last
    // value is used; without a value, usage is printed and the status is 1.
    for (std::size_t i = 0; i < all_args.size(); ++i) {
        if (all_args[i] != "--password") {
            args.push_back(all_args[i]);
        } else if (i + 1 < all_args.size()) {
            password = all_args[++i];
        } else {
            return print_usage(err);
        }
    }
    const Subcommand* row = args.empty() ? nullptr : find_subcommand(args[0]);
    if (!row) return print_usage(err);
    const int status = row->run(args, password, out, err);
    // Wipes this copy once the command has returned. A plain memset could be optimised away, as
    // the string is not read again.
    if (password) OPENSSL_cleanse(password->data(), password->size());
    return status;
}

}  // namespace weft
