#pragma once
// Small documents made by the tests: PDF pages of Helvetica text, DOCX and PPTX archives written with
// libzip from XML strings, and a temporary folder per test.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/encoding.hpp"

namespace tw::auto_import::test_files {

// The SHA-256 of bytes in lower-case hex, as the service and the found list write it.
inline std::string sha_of(std::string_view bytes) { return hex_lower(sha256(bytes)); }

// A fresh folder below the system's temporary folder, removed with the object.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A PDF with one page per entry; each page shows its lines top down in Helvetica (standard 14).
void write_pdf(const std::filesystem::path& file, const std::vector<std::vector<std::string>>& pages);
// A PDF with one page per content stream, with Helvetica as /F1.
void write_pdf_contents(const std::filesystem::path& file, const std::vector<std::string>& contents);
// A content stream of `letters` one-letter runs 1 unit high, each at its own place on the page (as
// the labels of a dense scatter plot): the costliest kind of page to put in reading order.
std::string scattered_letters_content(int letters);
// Encrypts `from` into `to` with the reference tool (AES-256); an empty user password makes a
// permissions-only file.
void encrypt_pdf(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& user_password);

enum class Packing { Deflate, Store, Bzip2, Encrypted };

struct ZipEntry {
  std::string name;
  std::string data;
  Packing packing = Packing::Deflate;
};
void write_zip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries);

// "word/document.xml" with `body` inside <w:body>, and "docProps/app.xml" when `app` is not empty.
std::string docx_document(const std::string& body);
std::string docx_paragraphs(const std::vector<std::string>& lines);  // one paragraph and run per line
void write_docx(const std::filesystem::path& file, const std::string& body_xml, const std::string& app_xml = {},
                Packing body_packing = Packing::Deflate);

struct PptxSlide {
  int number;
  std::vector<std::string> lines;
  Packing packing = Packing::Deflate;
};
std::string pptx_slide(const std::vector<std::string>& lines);
// One part "ppt/slides/slideN.xml" per slide, in the order given.
void write_pptx(const std::filesystem::path& file, const std::vector<PptxSlide>& slides);

void write_bytes(const std::filesystem::path& file, const std::string& bytes);
// Sets the modification time to `ms` milliseconds since 1970.
void set_modified_ms(const std::filesystem::path& file, std::int64_t ms);

}  // namespace tw::auto_import::test_files
