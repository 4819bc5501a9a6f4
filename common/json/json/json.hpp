#pragma once
// The JSON library, with its document types, their parsers and their serialisers compiled once in
// this library rather than in every file that uses them (most of the compile time of a file that
// reads or writes JSON). Include this instead of <nlohmann/json.hpp>.
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

// What is compiled once: `TW_JSON_INSTANCES(extern)` declares it, `TW_JSON_INSTANCES()` defines it.
#define TW_JSON_INSTANCES(EXTERN)                                                                          \
  EXTERN template class nlohmann::basic_json<>;                                                           \
  EXTERN template class nlohmann::basic_json<nlohmann::ordered_map>;                                      \
  EXTERN template class nlohmann::detail::serializer<nlohmann::json>;                                     \
  EXTERN template class nlohmann::detail::serializer<nlohmann::ordered_json>;                             \
  EXTERN template class nlohmann::detail::iter_impl<const nlohmann::json>;                                \
  EXTERN template class nlohmann::detail::iter_impl<const nlohmann::ordered_json>;                        \
  EXTERN template class nlohmann::detail::parser<                                                         \
      nlohmann::json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;             \
  EXTERN template class nlohmann::detail::parser<                                                         \
      nlohmann::ordered_json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;     \
  EXTERN template class nlohmann::detail::parser<nlohmann::json,                                          \
                                                 nlohmann::detail::iterator_input_adapter<const char*>>;  \
  EXTERN template class nlohmann::detail::parser<nlohmann::ordered_json,                                  \
                                                 nlohmann::detail::iterator_input_adapter<const char*>>;  \
  EXTERN template class std::vector<nlohmann::json>;                                                      \
  EXTERN template class std::vector<nlohmann::ordered_json>;                                              \
  EXTERN template class std::map<std::string, nlohmann::json, std::less<>>;                               \
  EXTERN template class nlohmann::ordered_map<std::string, nlohmann::ordered_json>;

TW_JSON_INSTANCES(extern)
