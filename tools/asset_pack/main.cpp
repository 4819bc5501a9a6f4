// tw_asset_pack INPUT-DIR OUTPUT-DIR NAME: compresses every file below INPUT-DIR with Brotli into
// OUTPUT-DIR/NAME/, and writes OUTPUT-DIR/NAME.cpp, whose assembler block embeds the compressed bodies
// with .incbin next to their keys, the record table and the perfect-hash index, and defines
// `const tw::AssetTable& NAME()`.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/asset_hash.hpp"

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string key;
  fs::path source;
  fs::path packed;
  std::size_t packed_size = 0;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool compress(const std::string& body, std::string& out) {
  out.resize(BrotliEncoderMaxCompressedSize(body.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                             reinterpret_cast<const uint8_t*>(body.data()), &size, reinterpret_cast<uint8_t*>(out.data())))
    return false;
  out.resize(size);
  return true;
}

// Assembler string: printable ASCII as is, everything else (and quotes, backslashes) as octal.
std::string asm_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

struct Index {
  std::vector<std::uint32_t> seeds;  // per bucket
  std::vector<std::uint32_t> slots;  // record number + 1, 0 when empty
};

// Hash-and-displace: the fullest buckets first, each with the first seed that puts all its keys on
// free slots.
bool build_index(const std::vector<Entry>& entries, Index& index) {
  std::size_t slot_count = 1;
  while (slot_count < entries.size() + entries.size() / 4 + 1) slot_count *= 2;
  std::size_t bucket_count = std::max<std::size_t>(1, entries.size() / 2);
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < entries.size(); ++i) buckets[tw::asset_key_hash(entries[i].key, 0) % bucket_count].push_back(i);
  std::vector<std::size_t> order(bucket_count);
  for (std::size_t i = 0; i < bucket_count; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return buckets[a].size() > buckets[b].size(); });
  index.seeds.assign(bucket_count, 0);
  index.slots.assign(slot_count, 0);
  for (std::size_t b : order) {
    if (buckets[b].empty()) continue;
    bool placed = false;
    for (std::uint32_t seed = 1; seed < 10'000'000 && !placed; ++seed) {
      std::vector<std::size_t> taken;
      for (std::size_t e : buckets[b]) {
        std::size_t slot = tw::asset_key_hash(entries[e].key, seed) & (slot_count - 1);
        if (index.slots[slot] != 0 || std::find(taken.begin(), taken.end(), slot) != taken.end()) break;
        taken.push_back(slot);
      }
      if (taken.size() != buckets[b].size()) continue;
      for (std::size_t k = 0; k < taken.size(); ++k) index.slots[taken[k]] = static_cast<std::uint32_t>(buckets[b][k] + 1);
      index.seeds[b] = seed;
      placed = true;
    }
    if (!placed) return false;
  }
  return true;
}

void write_words(std::ostream& out, const char* directive, const std::vector<std::uint32_t>& words) {
  for (std::size_t i = 0; i < words.size(); ++i)
    out << (i % 16 == 0 ? (i ? "\n  " : "  ") + std::string(directive) + " " : ", ") << words[i];
  out << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: tw_asset_pack INPUT-DIR OUTPUT-DIR NAME\n";
    return 2;
  }
  fs::path input = argv[1], output = argv[2];
  std::string name = argv[3];
  fs::path packed_dir = output / name;
  fs::create_directories(packed_dir);

  std::vector<Entry> entries;
  for (const auto& f : fs::recursive_directory_iterator(input)) {
    if (!f.is_regular_file()) continue;
    entries.push_back({(fs::path("/") / fs::relative(f.path(), input)).generic_string(), f.path(), {}, 0});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });

  std::uint64_t digest = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string body = read_file(entries[i].source), packed;
    if (!compress(body, packed)) {
      std::cerr << "tw_asset_pack: cannot compress " << entries[i].source << "\n";
      return 1;
    }
    entries[i].packed = packed_dir / (std::to_string(i) + ".br");
    entries[i].packed_size = packed.size();
    // Only rewrite changed files, so unchanged assets do not trigger rebuilds.
    if (!fs::exists(entries[i].packed) || read_file(entries[i].packed) != packed)
      std::ofstream(entries[i].packed, std::ios::binary) << packed;
    digest = tw::asset_key_hash(entries[i].key + packed, static_cast<std::uint32_t>(digest));
  }

  Index index;
  if (!build_index(entries, index)) {
    std::cerr << "tw_asset_pack: cannot build the index\n";
    return 1;
  }

  std::ostringstream s;
  s << "// Generated by tw_asset_pack from " << input.generic_string() << "; do not edit.\n"
    << "#include \"shell/assets.hpp\"\n\n"
    << "asm(R\"ASM(\n  .pushsection .rodata." << name << ",\"a\"\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    s << name << "_key_" << i << ":\n  .ascii " << asm_string(entries[i].key) << "\n"
      << name << "_value_" << i << ":\n  .incbin " << asm_string(entries[i].packed.string()) << "\n";
  }
  s << "  .balign 4\n" << name << "_seeds:\n";
  write_words(s, ".long", index.seeds);
  s << name << "_slots:\n";
  write_words(s, ".long", index.slots);
  // The content digest makes changed assets a changed translation unit for compiler caches.
  s << "  .ascii \"" << std::hex << digest << std::dec << "\"\n";
  s << "  .popsection\n  .pushsection .data.rel.ro." << name << ",\"aw\"\n  .balign 8\n" << name << "_records:\n";
  for (std::size_t i = 0; i < entries.size(); ++i)
    s << "  .quad " << name << "_key_" << i << ", " << entries[i].key.size() << ", " << name << "_value_" << i << ", "
      << entries[i].packed_size << "\n";
  s << "  .popsection\n)ASM\");\n\n";
  s << "extern \"C\" const tw::AssetRecord " << name << "_records[];\n"
    << "extern \"C\" const std::uint32_t " << name << "_seeds[];\n"
    << "extern \"C\" const std::uint32_t " << name << "_slots[];\n\n"
    << "namespace tw {\n\nconst AssetTable& " << name << "() {\n"
    << "  static const AssetTable table{{" << name << "_records, " << entries.size() << "}, {" << name << "_seeds, "
    << index.seeds.size() << "}, {" << name << "_slots, " << index.slots.size() << "}};\n"
    << "  return table;\n}\n\n}  // namespace tw\n";

  std::ofstream(output / (name + ".cpp"), std::ios::binary) << s.str();
  return 0;
}
