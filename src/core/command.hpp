#pragma once
// A command as the dispatcher knows it: a name, whether it answers on the calling thread or as a task
// on the blocking pool, and its handler. Each subsystem exports a table of these.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <span>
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

using JsonHandler = Result<nlohmann::json> (*)(const Args&);
using BytesHandler = Result<Bytes> (*)(const Args&);

struct CommandDef {
  std::string_view name;
  Mode mode;
  JsonHandler json = nullptr;
  BytesHandler bytes = nullptr;  // set instead of `json` for commands that answer bytes
};

}  // namespace tw
