#pragma once
// The object source over the toolkit's own reader: objects converted on first use, once each.
#include <atomic>
#include <memory>
#include <mutex>

#include "cos/document/document.hpp"
#include "inspect/object_source.hpp"

namespace leafmill::inspect {

// A reader value at depth `depth` in the inspection's model; fails beyond the nesting limit.
ObjectResult<CompatObject> convert_object(const weft::PdfObject& object, std::uint32_t depth);
ObjectResult<CompatDictionary> convert_dictionary(const weft::PdfDictionary& dict, std::uint32_t depth);

class ReaderSource final : public ObjectSource {
public:
    // Fails when the trailer does not convert. The slots are the cross-reference index's numbers
    // (the reader keeps no table of objects made in memory, so there is nothing to merge in).
    static ObjectResult<std::unique_ptr<ReaderSource>> create(std::shared_ptr<const weft::PdfDocument> document);

    const CompatDictionary& trailer() const override { return trailer_; }
    ObjectResult<const CompatObject*> object(ObjectId id) const override { return stored(id); }
    bool is_encrypted() const override;
    ObjectResult<FontMap> page_fonts(ObjectId page) const override;
    bool conversion_failed() const { return conversion_failed_.load(); }

private:
    struct Slot {
        std::uint32_t number = 0;
        std::once_flag once;
        std::optional<CompatObject> object;
    };

    ReaderSource(std::shared_ptr<const weft::PdfDocument> document, CompatDictionary trailer,
                 const std::vector<std::uint32_t>& numbers);
    ObjectResult<const CompatObject*> stored(ObjectId id) const override;
    bool counts_successful_hops() const override { return true; }
    void fill(Slot& slot) const;

    std::shared_ptr<const weft::PdfDocument> document_;
    CompatDictionary trailer_;
    std::size_t slot_count_ = 0;
    std::unique_ptr<Slot[]> slots_;
    mutable std::atomic<bool> conversion_failed_{false};
};

}  // namespace leafmill::inspect
