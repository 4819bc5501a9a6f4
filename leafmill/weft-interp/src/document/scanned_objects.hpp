#pragma once
// Objects found by their "N G obj" headers across the whole file, members of object streams
// included. This is how documents open until the reader's own document open (cross-reference
// data, repair, decryption) is available to the interpreter; it reads unencrypted files only.
#include <map>
#include <mutex>

#include "cos/parser/indirect.hpp"
#include "objects/object_source.hpp"

namespace weft {

class ScannedObjects : public ObjectSource {
public:
    ScannedObjects(SharedBuffer bytes, std::uint64_t decode_limit);
    ObjectRef load(ObjectId id) const override;
    // The catalog: the /Root of the last trailer or cross-reference stream that names one that
    // loads, else the last object whose /Type is /Catalog.
    ObjectRef catalog() const;
    // True when a trailer or cross-reference stream names an /Encrypt dictionary.
    bool encrypted() const { return encrypted_; }
    bool empty() const { return offsets_.empty(); }

private:
    struct Member {
        std::uint32_t stream = 0;
        std::uint32_t index = 0;
    };
    void index_object_streams();
    ObjectRef load_member(const Member& member) const;
    std::shared_ptr<const Bytes> decoded_object_stream(std::uint32_t number, const PdfStream& stream) const;

    SharedBuffer bytes_;
    std::uint64_t decode_limit_;
    EndstreamIndex endstream_;
    std::map<std::uint32_t, std::uint64_t> offsets_;  // object number to header offset, last wins
    std::map<std::uint32_t, Member> members_;
    std::vector<ObjectId> roots_;
    bool encrypted_ = false;
    mutable std::mutex lock_;
    mutable std::map<std::uint32_t, ObjectRef> cache_;
    mutable std::map<std::uint32_t, std::shared_ptr<const Bytes>> decoded_streams_;
};

}  // namespace weft
