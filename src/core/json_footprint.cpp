/*
 * Adds up the bytes held by a JSON value and everything nested in it, using an explicit worklist
 * and the cost constants of the header. Those constants are written by hand, as the header sees
 * only forward declarations, and the assertions here stop the build when the library's real sizes
 * differ.
 */
#include "core/json_footprint.hpp"

#include "json/json.hpp"

namespace tw {

static_assert(sizeof(nlohmann::json) == kJsonValueCost);
static_assert(sizeof(nlohmann::json::array_t) == kJsonArrayCost);
static_assert(sizeof(nlohmann::json::object_t) == kJsonObjectCost);

std::size_t json_text_cost(std::size_t length) {
  static const std::size_t kInlineCapacity = std::string().capacity();
  return length > kInlineCapacity ? length + 1 : 0;
}

std::size_t json_footprint(const nlohmann::json& value) {
  // By hand rather than by recursion: a deep value must not take the stack with it.
  std::size_t total = 0;
  std::vector<const nlohmann::json*> pending{&value};
  while (!pending.empty()) {
    const nlohmann::json& v = *pending.back();
    pending.pop_back();
    total += kJsonValueCost;
    if (v.is_string()) {
      // Capacity rather than length is counted, since the block a string holds can be larger than
      // its text.
      total += sizeof(std::string) + json_text_cost(v.get_ref<const std::string&>().capacity());
    } else if (v.is_array()) {
      total += kJsonArrayCost;
      for (const auto& item : v) pending.push_back(&item);
    } else if (v.is_object()) {
      total += kJsonObjectCost;
      for (const auto& [key, item] : v.get_ref<const nlohmann::json::object_t&>()) {
        total += kJsonMemberCost + json_text_cost(key.capacity());
        pending.push_back(&item);
      }
    } else if (v.is_binary()) {
      total += sizeof(nlohmann::json::binary_t) + v.get_binary().capacity();
    }
  }
  return total;
}

}  // namespace tw
