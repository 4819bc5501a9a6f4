#include "document/document_objects.hpp"

#include "cos/document/objects.hpp"

namespace weft {

ObjectRef DocumentObjects::load(ObjectId id) const {
    auto loaded = load_object_checked(*document_, id.number, id.generation);
    if (!loaded || !*loaded || (*loaded)->is_null()) return nullptr;
    return std::move(*loaded);
}

}  // namespace weft
