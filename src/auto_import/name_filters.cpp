/*
 * Judges files and folders by their names, and in one case by what a folder holds, so that
 * unwanted ones can be passed over cheaply. The name tests compare a lowered or normalised copy of
 * the name with fixed tables, so the table entries have to be written in that same form. The
 * project test is the one that asks the file system.
 */
#include "auto_import/name_filters.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "auto_import/words.hpp"
#include "core/unicode.hpp"

namespace tw::auto_import {
namespace {

constexpr std::array<std::string_view, 5> kTempSuffixes = {".crdownload", ".part", ".partial", ".download", ".tmp"};

// Compared with the output of normalize_words, which is why entries are lower case with single
// spaces, such as "w 2" and "pay stub".
constexpr std::array<std::string_view, 31> kPaperworkWords = {
    "invoice",  "receipt",   "statement", "bank",      "lease",         "rental",       "resume",
    "cv",       "cover letter", "w 2",    "1099",      "tax",           "boarding pass", "ticket",
    "itinerary", "order",    "purchase",  "payslip",   "paystub",       "pay stub",     "passport",
    "visa",     "insurance", "medical",   "prescription", "contract",   "offer letter", "transcript request",
    "mortgage", "utility",   "bill",
};

constexpr std::array<std::string_view, 22> EXCLUDED_DIR_NAMES = {
    "env", "tmp", "venv", "dist", "pods", "temp", "build", "cache", "target", "caches", "library", "appdata",
    "windows", "__pycache__", "deriveddata", "node_modules", "$recycle.bin", "applications", "site-packages",
    "program files", "program files (x86)", "system volume information",
};

constexpr std::array<std::string_view, 7> EXCLUDED_DIR_SUFFIXES = {
    ".app", ".pkg", ".bundle", ".lproj", ".framework", ".xcodeproj", ".photoslibrary",
};

// Looked up on disk exactly as spelled, so unlike the tables above these keep their capitals.
constexpr std::array<std::string_view, 7> PROJECT_MARKERS = {
    ".git", "package.json", "go.mod", "Cargo.toml", "pyproject.toml", "pom.xml", "build.gradle",
};

template <std::size_t N>
bool ends_with_any(std::string_view text, const std::array<std::string_view, N>& suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return text.ends_with(s); });
}

}  // namespace

bool is_temp_download(std::string_view name) {
  if (name.starts_with(".") || name.starts_with("~$")) return true;
  // Lowered first, so "Notes.PDF.CRDOWNLOAD" is caught by ".crdownload".
  return ends_with_any(lower_full(name), kTempSuffixes);
}

bool is_junk_name(std::string_view name) {
  const std::string words = normalize_words(name);
  return std::any_of(kPaperworkWords.begin(), kPaperworkWords.end(),
                     [&](std::string_view entry) { return contains_word(words, entry); });
}

bool is_skipped_dir_name(std::string_view name) {
  const std::string lowered = lower_full(name);
  if (lowered.empty()) return false;
  if (lowered.starts_with(".")) return true;
  // The whole name has to equal an entry: "build" is skipped, "build notes" is not.
  if (is_listed(EXCLUDED_DIR_NAMES, lowered)) return true;
  return ends_with_any(lowered, EXCLUDED_DIR_SUFFIXES);
}

bool is_project_dir(const std::filesystem::path& folder) {
  return std::any_of(PROJECT_MARKERS.begin(), PROJECT_MARKERS.end(), [&](std::string_view marker) {
    struct stat info {};
    // An entry of whatever type counts, so ".git" may be a file or a folder. A failed stat, for
    // lack of permission as well as for absence, counts as no marker.
    return ::stat((folder / marker).c_str(), &info) == 0;
  });
}

}  // namespace tw::auto_import
