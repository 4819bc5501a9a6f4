#include "core/wire_json.hpp"

#include "json/json.hpp"

namespace tw {
namespace {

// Counts what a serializer writes, keeping none of it.
class CountedOutput : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  void write_character(char) override { ++count; }
  void write_characters(const char*, std::size_t length) override { count += length; }
  std::size_t count = 0;
};

// Written twice, once to count and then into a buffer of that size: a text grown as it is written
// takes up to twice its size, and a large event's text is held until the page has taken it.
template <class Json>
std::string compact_text(const Json& value) {
  using Serializer = nlohmann::detail::serializer<Json>;
  auto counted = std::make_shared<CountedOutput>();
  Serializer(counted, ' ', Json::error_handler_t::replace).dump(value, false, false, 0);
  std::string text;
  text.reserve(counted->count);
  Serializer(nlohmann::detail::output_adapter<char>(text), ' ', Json::error_handler_t::replace)
      .dump(value, false, false, 0);
  return text;
}

}  // namespace

std::string wire_json(const nlohmann::json& value) { return compact_text(value); }

JsonText ordered_json_text(const nlohmann::ordered_json& record) { return {compact_text(record)}; }

}  // namespace tw
