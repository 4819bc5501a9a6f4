/*
 * Holds one process-wide shared pointer to the last scan's files behind a mutex. The lock covers
 * only copying or replacing the pointer; readers then walk their own unchanging list without it.
 */
#include "auto_import/last_scan.hpp"

#include <mutex>

namespace tw::auto_import {
namespace {

struct LastScanSlot {
  std::mutex lock;
  ScanFiles files;
};
LastScanSlot& last_scan_slot() {
  static LastScanSlot slot;
  return slot;
}

}  // namespace

ScanFiles last_scan_files() {
  auto& slot = last_scan_slot();
  const std::lock_guard guard(slot.lock);
  return slot.files;
}

void remember_last_scan(ScanFiles files) {
  auto& slot = last_scan_slot();
  const std::lock_guard guard(slot.lock);
  slot.files = std::move(files);
}

void forget_last_scan() { remember_last_scan(nullptr); }

// The pointer leads into `files`, so it is valid only while the caller keeps that list alive.
const FileAnalysis* scanned_file_by_id(const std::vector<FileAnalysis>& files, std::string_view id) {
  for (const auto& file : files)
    if (file.id == id) return &file;
  return nullptr;
}

}  // namespace tw::auto_import
