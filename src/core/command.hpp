#pragma once
// A command as the dispatcher knows it: a name, whether it answers on the calling thread or as a task
// on the blocking pool, and its handler. Each subsystem exports a table of these.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/args.hpp"
#include "core/result.hpp"

namespace tw {

enum class Mode { Sync, Async };

// A binary reply (PNG, records, file ranges): the page receives it as an ArrayBuffer.
struct Bytes {
  std::vector<std::uint8_t> data;
};

// A reply already written as compact JSON text, for records with a declared key order: it reaches the
// page verbatim, never re-sorted by nlohmann::json (whose objects keep keys in byte order). Must be
// one well-formed JSON value; ill-formed UTF-8 in it is replaced on the way out.
struct JsonText {
  std::string text;
};

using JsonHandler = Result<nlohmann::json> (*)(const Args&);
using BytesHandler = Result<Bytes> (*)(const Args&);
using TextHandler = Result<JsonText> (*)(const Args&);

// Exactly one handler is set.
struct CommandDef {
  std::string_view name;
  Mode mode;
  JsonHandler json = nullptr;
  BytesHandler bytes = nullptr;  // commands that answer bytes
  TextHandler text = nullptr;    // commands that answer an ordered record
};

}  // namespace tw
