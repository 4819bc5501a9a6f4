#pragma once
// Symbol dictionary segments: new symbols (generic, refined or aggregate) and the exported set.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "weft-stream-codecs/jbig2_text.hpp"

namespace weft::jbig2 {

struct SymbolDictionary {
    SymbolList exported;
    // Arithmetic contexts kept for a later dictionary that asks to reuse them.
    std::shared_ptr<ArithContexts> generic_contexts;
    std::shared_ptr<ArithContexts> refinement_contexts;
    bool huffman = false;
    int template_id = 0;
    bool refine_aggregate = false;
    int refine_template = 0;
};

// `input` is the concatenated export of the referred dictionaries; `tables` the referred code
// tables in order; `previous` the last referred dictionary, whose contexts may be reused.
SymbolDictionary decode_symbol_dictionary(Context& context, std::span<const std::uint8_t> data, const SymbolList& input,
                                          const std::vector<const HuffmanTable*>& tables,
                                          const SymbolDictionary* previous);

// Takes the next referred code table for a selector that asks for a custom one.
const HuffmanTable* next_custom_table(const std::vector<const HuffmanTable*>& tables, std::size_t& used);

}  // namespace weft::jbig2
