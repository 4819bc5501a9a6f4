#pragma once
// The item records the auto-import commands take, read by field name (other keys skipped) or as an
// array of their fields in declared order, and the argument readers for them.
#include <optional>
#include <string>
#include <vector>

#include "auto_import/toast_copy.hpp"
#include "core/args.hpp"
#include "core/json_read.hpp"

namespace tw::auto_import {

struct HoldIn {
  std::string id;
  std::string courseKey;
  std::string moduleTitle;
  std::optional<std::string> kind;  // "syllabus" marks the course's syllabus
};

struct UploadIn {
  std::string id;
  std::string moduleId;
};

struct ModuleRef {
  std::string courseKey;
  std::string moduleTitle;
  std::string moduleId;
};

struct FoundAdd {
  std::string id;
  std::string moduleId;
};

HoldIn read_hold_in(json::In& in);
UploadIn read_upload_in(json::In& in);
ModuleRef read_module_ref(json::In& in);
FoundAdd read_found_add(json::In& in);
// Exactly the four strings.
Copy read_copy(json::In& in);

// A required array argument of records.
template <class T>
Result<std::vector<T>> arg_records(const Args& args, std::string_view key, T (*read)(json::In&)) {
  std::vector<T> out;
  auto r = read_arg(args, key, false, [&](json::In& in) { in.array([&] { out.push_back(read(in)); }); });
  if (!r) return fail(std::move(r.error()));
  return out;
}

// An optional record argument: absent and null both read as none.
template <class T>
Result<std::optional<T>> arg_opt_record(const Args& args, std::string_view key, T (*read)(json::In&)) {
  std::optional<T> out;
  auto r = read_arg(args, key, true, [&](json::In& in) { out = read(in); });
  if (!r) return fail(std::move(r.error()));
  return out;
}

// A required array of strings.
Result<std::vector<std::string>> arg_strings(const Args& args, std::string_view key);

}  // namespace tw::auto_import
