/*
 * Reads the records that the auto-import commands take as arguments. Each reader passes a field
 * table to in.record, which calls back with the index of the field at hand, and the callback
 * stores the value in the matching member.
 */
#include "auto_import/command_items.hpp"

#include "auto_import/stored_value.hpp"

namespace tw::auto_import {
namespace {

// The position in a table is the index its reader switches on, so a field that moves here must
// move there too. The flag on "kind" lets it be left out.
constexpr json::Field kHoldInFields[] = {{"id"}, {"courseKey"}, {"moduleTitle"}, {"kind", true}};
constexpr json::Field kUploadInFields[] = {{"id"}, {"moduleId"}};
constexpr json::Field kModuleRefFields[] = {{"courseKey"}, {"moduleTitle"}, {"moduleId"}};
constexpr json::Field kFoundAddFields[] = {{"id"}, {"moduleId"}};
constexpr json::Field kCopyFields[] = {{"title"}, {"body"}, {"titleMany"}, {"bodyMany"}};

}  // namespace

HoldIn read_hold_in(json::In& in) {
  HoldIn item;
  in.record("struct HoldIn", kHoldInFields, true, [&](std::size_t field) {
    switch (field) {
      case 0: item.id = in.string(); break;
      case 1: item.courseKey = in.string(); break;
      case 2: item.moduleTitle = in.string(); break;
      // A null is consumed and leaves kind empty, the same result as a missing key.
      case 3: if (!in.take_null()) item.kind = in.string(); break;
    }
  }, true);
  return item;
}

UploadIn read_upload_in(json::In& in) {
  UploadIn item;
  // With two fields, index 0 is the id and the other one is the moduleId.
  in.record("struct UploadIn", kUploadInFields, true, [&](std::size_t field) {
    (field == 0 ? item.id : item.moduleId) = in.string();
  }, true);
  return item;
}

ModuleRef read_module_ref(json::In& in) {
  ModuleRef item;
  in.record("struct ModuleRef", kModuleRefFields, true, [&](std::size_t field) {
    switch (field) {
      case 0: item.courseKey = in.string(); break;
      case 1: item.moduleTitle = in.string(); break;
      case 2: item.moduleId = in.string(); break;
    }
  }, true);
  return item;
}

FoundAdd read_found_add(json::In& in) {
  FoundAdd item;
  in.record("struct FoundAdd", kFoundAddFields, true, [&](std::size_t field) {
    (field == 0 ? item.id : item.moduleId) = in.string();
  }, true);
  return item;
}

Copy read_copy(json::In& in) {
  Copy copy;
  in.record("struct Copy", kCopyFields, true, [&](std::size_t field) {
    switch (field) {
      case 0: copy.title = in.string(); break;
      case 1: copy.body = in.string(); break;
      case 2: copy.titleMany = in.string(); break;
      case 3: copy.bodyMany = in.string(); break;
    }
  }, true);
  return copy;
}

// The list is filled inside the callback and returned only when read_arg succeeds; on failure its
// error is passed on.
Result<std::vector<std::string>> arg_strings(const Args& args, std::string_view key) {
  std::vector<std::string> out;
  auto r = read_arg(args, key, false, [&](json::In& in) { out = read_string_list(in); });
  if (!r) return fail(std::move(r.error()));
  return out;
}

}  // namespace tw::auto_import
