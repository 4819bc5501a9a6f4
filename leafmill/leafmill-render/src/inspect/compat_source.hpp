#pragma once
// The object source over the compatibility library (qpdf), used when the own reader fails or
// looks unreliable.
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "inspect/object_source.hpp"

class QPDF;

namespace leafmill::inspect {

class CompatSource final : public ObjectSource {
public:
    // Loads the document from the shared bytes (kept for the source's life); the error is the
    // library's own text.
    static std::expected<std::unique_ptr<CompatSource>, std::string> load(weft::SharedBuffer bytes,
                                                                          const std::optional<std::string>& password);
    ~CompatSource() override;

    const CompatDictionary& trailer() const override { return trailer_; }
    ObjectResult<const CompatObject*> object(ObjectId id) const override;
    bool is_encrypted() const override;
    ObjectResult<FontMap> page_fonts(ObjectId page) const override;

private:
    struct IdLess {
        bool operator()(ObjectId a, ObjectId b) const {
            return a.number != b.number ? a.number < b.number : a.generation < b.generation;
        }
    };

    CompatSource(weft::SharedBuffer bytes, std::unique_ptr<QPDF> pdf);
    ObjectResult<const CompatObject*> stored(ObjectId id) const override;
    bool counts_successful_hops() const override { return false; }

    weft::SharedBuffer bytes_;
    std::unique_ptr<QPDF> pdf_;
    CompatDictionary trailer_;
    bool library_encrypted_ = false;
    // The library's object table, each object converted on first use (none when that failed).
    mutable std::mutex mutex_;
    mutable std::map<ObjectId, std::unique_ptr<std::optional<CompatObject>>, IdLess> table_;
};

}  // namespace leafmill::inspect
