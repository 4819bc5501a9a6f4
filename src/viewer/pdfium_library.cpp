/*
 * Locates the PDFium shared library, loads it, resolves its entry points by name and keeps the
 * outcome for the rest of the process. The first call to pdfium() does the work and later calls
 * read the stored result, so a failed load is not retried. The lock and the counter defined here
 * serve the call wrapper, which lets one thread at a time into the library.
 */
#include "viewer/pdfium_library.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "core/pdfium_dir.hpp"

namespace tw::viewer {
namespace {

constexpr const char* kPdfiumLoadFailed = "PDFium could not be loaded: ";

std::vector<std::filesystem::path> pdfium_candidate_dirs() {
  std::vector<std::filesystem::path> candidates;
  // The environment's folder is listed first and so wins over the resource folder when both hold
  // the library.
  if (const char* named = std::getenv("TW_PDFIUM_DIR")) {
    const std::filesystem::path dir(named);
    if (dir.is_absolute()) candidates.push_back(dir);
  }
  if (auto resources = pdfium_resource_dir()) candidates.push_back(std::move(*resources));
  return candidates;
}

bool holds_regular_file(const std::filesystem::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Result<const PdfiumBinding*> pdfium_load() {
  const auto dir = pdfium_find_dir();
  if (!dir) return fail(kPdfiumNotInstalled);
  const auto file = *dir / pdfium_library_file_name();
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call, and RTLD_LOCAL keeps
  // the library's symbols from being used to resolve those of others.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    return fail(std::string(kPdfiumLoadFailed) + (reason ? reason : file.string()));
  }
  auto* binding = new PdfiumBinding;  // kept for the life of the process, as the library is
  const char* missing = nullptr;
// Expanded once per entry point. The first name not found is kept for the error text, while the
// remaining ones are still looked up.
#define TW_PDFIUM_BIND(name)                                                      \
  binding->name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  if (!binding->name && !missing) missing = #name;
  LEAFMILL_PDFIUM_ENTRY_POINTS(TW_PDFIUM_BIND)
#undef TW_PDFIUM_BIND
  if (missing) {
    // The library has not been initialized yet, so it can simply be unloaded.
    delete binding;
    dlclose(handle);
    return fail(std::string(kPdfiumLoadFailed) + "the library has no entry point " + missing);
  }
  // Initialization happens before the binding is returned, so no caller can reach the library
  // ahead of it.
  pdfium_call(binding->FPDF_InitLibrary);
  return binding;
}

std::atomic<std::uint64_t> pdfium_call_count{0};

}  // namespace

std::filesystem::path pdfium_library_file_name() { return "libpdfium.so"; }

std::optional<std::filesystem::path> pdfium_find_dir() {
  for (auto& dir : pdfium_candidate_dirs())
    if (holds_regular_file(dir / pdfium_library_file_name())) return dir;
  return std::nullopt;
}

const Result<const PdfiumBinding*>& pdfium() {
  // Concurrent first callers wait for the one load, as static initialization runs once.
  static const auto* outcome = new Result<const PdfiumBinding*>(pdfium_load());  // read during exit too
  return *outcome;
}

std::mutex& pdfium_call_lock() {
  // Never destroyed, so a document closed during exit can still take the lock.
  static auto* lock = new std::mutex;
  return *lock;
}

std::uint64_t pdfium_calls_made() { return pdfium_call_count.load(); }
void count_pdfium_call() { pdfium_call_count.fetch_add(1); }

}  // namespace tw::viewer
