#pragma once
// Which course and module a file opened with the program belongs to: the local matcher when it is
// sure, else the service's classifier, else (the service unreachable) the looser local match.
#include <filesystem>
#include <optional>
#include <string>

#include "core/command.hpp"
#include "core/result.hpp"

namespace tw {

struct Suggestion {
  std::string courseId;
  std::string moduleId;
  bool sure = false;  // only a sure local match; the service's or the fallback's pick never is
  bool operator==(const Suggestion&) const = default;
};

// None when no course and module can be named; "unreadable" when the file is not a candidate
// (name, size, kind or content). Blocks on the file, the store and up to one classify request.
Result<std::optional<Suggestion>> suggest_for_file(const std::filesystem::path& path);

// The reply: the record with its keys in declared order, or null.
JsonText suggestion_reply(const std::optional<Suggestion>& suggestion);

}  // namespace tw
