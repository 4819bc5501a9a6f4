#pragma once
// The interpreter settings of a pool job, the per-worker warning list, and the folding of font
// names into comparison keys.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "leafmill/raster/page_job.hpp"

namespace leafmill {

// Warning codes 0 to 3, each at most once, in the order first seen.
struct WarningList {
    std::mutex lock;
    std::vector<std::uint8_t> codes;
    std::vector<std::uint8_t> take();
};

weft::InterpreterSettings make_interpreter_settings(const RenderOptions& options);
// A copy whose warning sink records kinds 2, 3, 4 and 5 as codes 0 to 3 into `list`.
weft::InterpreterSettings collect_warnings_into(const weft::InterpreterSettings& settings, std::shared_ptr<WarningList> list);

// The comparison key of a font or family name: the part after the last '+', ASCII letters in
// lower case and digits, nothing else.
std::string fold_name_key(std::string_view name);

struct NamePair {
    std::string_view first, second;
};
// The first entry whose folded first name, or folded "first second", equals `folded_target`.
std::optional<std::size_t> find_by_folded_name(std::span<const NamePair> entries, std::string_view folded_target);

}  // namespace leafmill
