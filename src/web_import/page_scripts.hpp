#pragma once
// The page scripts of the import windows, compiled in from scripts/*.js.
namespace tw::web_import {
extern const char* const k_reader_extract_js;
extern const char* const k_quizlet_collect_js;
}  // namespace tw::web_import
