#pragma once
// The analysed files of the most recent folder scan, shared read-only with the commands that name
// files of it by id. A reader keeps its list alive after a new scan replaces it or it is forgotten.
#include <memory>
#include <vector>

#include "auto_import/analysis.hpp"

namespace tw::auto_import {

using ScanFiles = std::shared_ptr<const std::vector<FileAnalysis>>;

// None before the first scan and after forget_last_scan.
ScanFiles last_scan_files();
void remember_last_scan(ScanFiles files);
void forget_last_scan();

// The first analysed file with that id (compared byte for byte), or null.
const FileAnalysis* scanned_file_by_id(const std::vector<FileAnalysis>& files, std::string_view id);

}  // namespace tw::auto_import
