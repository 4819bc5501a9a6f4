#pragma once
// Small PDF files for the stand-in library's tests, and the library opened through dlopen.
#include <dlfcn.h>

#include <string>
#include <vector>

#include "leafmill/pdf_from_objects.hpp"
#include "leafmill/pdfium_entry_points.h"
#include "support/program_path.hpp"

namespace leafmill_test {

inline std::string stream_object(const std::string& dictionary_entries, const std::string& data) {
  return "<< " + dictionary_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

inline const std::string kQuartersContent = "1 0 0 rg 0 0 50 100 re f";

// A 100 x 100 point page: its left half red in the content, its bottom-right quarter blue by a Square
// annotation's appearance, its top-right quarter green by a hidden one. `catalog_entries` and
// `page_entries` go into those dictionaries; `content` is the page's.
inline std::string quarters_pdf(const std::string& catalog_entries = "", const std::string& page_entries = "",
                                const std::string& content = kQuartersContent) {
  return pdf_from_objects({
      "<< /Type /Catalog /Pages 2 0 R " + catalog_entries + " >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Annots [5 0 R 7 0 R] " + page_entries + " >>",
      stream_object("", content),
      "<< /Type /Annot /Subtype /Square /Rect [50 0 100 50] /AP << /N 6 0 R >> >>",
      stream_object("/Type /XObject /Subtype /Form /BBox [0 0 50 50]", "0 0 1 rg 0 0 50 50 re f"),
      "<< /Type /Annot /Subtype /Square /F 2 /Rect [50 50 100 100] /AP << /N 8 0 R >> >>",
      stream_object("/Type /XObject /Subtype /Form /BBox [0 0 50 50]", "0 1 0 rg 0 0 50 50 re f"),
  });
}

// The stand-in as the program loads it, with every entry point bound by name.
struct LoadedPdfium {
  void* handle = nullptr;
#define LEAFMILL_TEST_MEMBER(name) decltype(&::name) name = nullptr;
  LEAFMILL_PDFIUM_ENTRY_POINTS(LEAFMILL_TEST_MEMBER)
#undef LEAFMILL_TEST_MEMBER

  LoadedPdfium() {
    handle = dlopen((tw::test::program_path("pdfium") + "/libpdfium.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
#define LEAFMILL_TEST_BIND(name) name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));
    LEAFMILL_PDFIUM_ENTRY_POINTS(LEAFMILL_TEST_BIND)
#undef LEAFMILL_TEST_BIND
    FPDF_InitLibrary();
  }
};

// One library for the whole test program, never unloaded (as in the program).
inline LoadedPdfium& pdfium() {
  static auto* loaded = new LoadedPdfium;
  return *loaded;
}

// File access over a string; `fail_reads` makes every block read fail.
struct MemoryFile {
  std::string bytes;
  bool fail_reads = false;
  FPDF_FILEACCESS access{};

  explicit MemoryFile(std::string content, bool fail = false) : bytes(std::move(content)), fail_reads(fail) {
    access.m_FileLen = bytes.size();
    access.m_Param = this;
    access.m_GetBlock = [](void* param, unsigned long pos, unsigned char* buf, unsigned long size) {
      auto* file = static_cast<MemoryFile*>(param);
      if (file->fail_reads || pos + size > file->bytes.size()) return 0;
      std::copy_n(file->bytes.data() + pos, size, buf);
      return 1;
    };
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
};

}  // namespace leafmill_test
