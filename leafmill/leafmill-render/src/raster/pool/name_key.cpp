/*
 * Reduces names to lowercase ASCII letters and digits so that different spellings compare equal,
 * and finds the first entry whose first name, alone or joined with the second, matches a target
 * folded beforehand.
 */
#include "leafmill/raster/interpreter_settings.hpp"

namespace leafmill {

std::string fold_name_key(std::string_view name) {
    // Drops everything up to the last plus sign: "ABCDEF+Some Name-2" becomes "somename2".
    if (const auto plus = name.rfind('+'); plus != std::string_view::npos) name.remove_prefix(plus + 1);
    std::string key;
    for (const char c : name) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) key.push_back(c);
        else if (c >= 'A' && c <= 'Z') key.push_back(static_cast<char>(c - 'A' + 'a'));
    }
    return key;
}

std::optional<std::size_t> find_by_folded_name(std::span<const NamePair> entries, std::string_view folded_target) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (fold_name_key(entries[i].first) == folded_target) return i;
        std::string joined(entries[i].first);
        joined += ' ';
        joined += entries[i].second;
        if (fold_name_key(joined) == folded_target) return i;
    }
    return std::nullopt;
}

}  // namespace leafmill
