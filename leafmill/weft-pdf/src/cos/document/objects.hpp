#pragma once
// Loading indirect objects of an opened document: the cache, the whole-file search, references.
#include <cstdint>
#include <optional>

#include "cos/document/document.hpp"
#include "cos/parser/indirect.hpp"

namespace weft {

inline constexpr std::size_t kMaxCachedObjects = 1024;
inline constexpr std::uint64_t kMaxCacheWeight = 33'554'432;

// The object as the index places it; a free or absent number gives a shared Null.
LoadResult load_object(const PdfDocument& doc, std::uint32_t number);
// The object behind a reference: loaded only when the generation fits, otherwise a new Null.
LoadResult load_object_checked(const PdfDocument& doc, std::uint32_t number, std::uint16_t generation);
// A possibly indirect value, followed through at most 33 references; failures read as Null.
SharedObject resolve_reference(const PdfDocument& doc, const PdfObject& object);

std::optional<std::int64_t> resolve_length(const PdfDocument& doc, std::uint32_t number, std::uint16_t generation);
std::optional<std::int64_t> resolve_length_in_search(const PdfDocument& doc, std::uint32_t number, std::uint16_t generation);
// The last copy of object `number` whose header stands after white space anywhere in the file.
std::optional<IndirectObject> search_file_for_object(const PdfDocument& doc, std::uint32_t number);

// Decrypts a found object when the document is encrypted and the object is not exempt.
PdfResult<PdfObject> decrypt_found_object(const PdfDocument& doc, IndirectObject found);

std::uint64_t object_weight(const PdfObject& object, const SharedBuffer& document_buffer, std::uint32_t depth = 0);
SharedObject shared_null();

}  // namespace weft
