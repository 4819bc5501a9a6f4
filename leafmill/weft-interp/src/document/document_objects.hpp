#pragma once
// The objects of an opened document, as the interpreter reads them.
#include <memory>

#include "cos/document/document.hpp"
#include "objects/object_source.hpp"

namespace weft {

class DocumentObjects : public ObjectSource {
public:
    explicit DocumentObjects(std::shared_ptr<const PdfDocument> document) : document_(std::move(document)) {}
    // A reference whose generation does not fit, or an object that fails to load, gives null.
    ObjectRef load(ObjectId id) const override;
    const PdfDocument& document() const { return *document_; }

private:
    std::shared_ptr<const PdfDocument> document_;
};

}  // namespace weft
