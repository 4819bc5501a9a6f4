/*
 * Writes the documents that the tests scan, from raw bytes up to whole PDF, DOCX and PPTX files.
 * PDFs are put together by hand: write_pdf turns lines into page contents, write_pdf_contents
 * wraps them in numbered objects and write_bytes stores the result. DOCX and PPTX files are lists
 * of XML parts that go through write_zip. The writers create missing parent folders and replace an
 * existing file, and a failure is thrown as an exception, so a test does not go on with half a
 * document.
 */
#include "test_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

namespace tw::auto_import::test_files {
namespace fs = std::filesystem;

// The process id keeps test programs running side by side apart, and the counter keeps folders
// within one program apart. Process ids are reused, so a folder left by an earlier run is removed
// first.
TempFolder::TempFolder() {
  static std::atomic<int> counter{0};
  path_ = fs::temp_directory_path() / fmt::format("auto-import-test-{}-{}", ::getpid(), counter++);
  fs::remove_all(path_);
  fs::create_directories(path_);
}

// The error code overload keeps remove_all from reporting failure by an exception, which in a
// destructor would end the program.
TempFolder::~TempFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void write_bytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void set_modified_ms(const fs::path& file, std::int64_t ms) {
  std::int64_t seconds = ms / 1000;
  std::int64_t rest = ms % 1000;
  // Division rounds toward zero, but the nanosecond part may not be negative. For -1 ms, seconds
  // is 0 and rest is -1, which become -1 and 999.
  if (rest < 0) {
    rest += 1000;
    seconds -= 1;
  }
  const struct timespec times[2] = {{seconds, rest * 1'000'000}, {seconds, rest * 1'000'000}};
  // With this flag a symbolic link gets the time itself, not the file it points to.
  if (::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("cannot set the time of " + file.string());
}

namespace {

// Parentheses delimit a PDF string and the backslash escapes, so these three get a backslash in
// front.
std::string pdf_string(const std::string& text) {
  std::string out = "(";
  for (const char c : text) {
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + ")";
}

}  // namespace

void write_pdf_contents(const fs::path& file, const std::vector<std::string>& contents) {
  // Objects: 1 catalog, 2 page tree, 3 font, then per page a page object and its content stream.
  std::vector<std::string> objects;
  std::string kids;
  // Page i is object 4 + 2i and its contents are 5 + 2i, so two pages give "4 0 R 6 0 R ". The
  // objects below have to be added in this same order, as their number is their place in the list.
  for (std::size_t i = 0; i < contents.size(); ++i) kids += fmt::format("{} 0 R ", 4 + 2 * i);
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, contents.size()));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (std::size_t i = 0; i < contents.size(); ++i) {
    objects.push_back(fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents {} 0 R >>",
        5 + 2 * i));
    // Length counts the contents alone. The word endstream follows them directly, so contents
    // should end in a newline, as those from write_pdf do.
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}endstream", contents[i].size(), contents[i]));
  }
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended: the table at the end needs the byte at which each
    // object begins.
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = pdf.size();
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  // Each table line has to be exactly 20 bytes, counting the space before the newline, because
  // readers find an entry by multiplying. The size is one more than the objects, for the free
  // entry 0.
  for (const std::size_t offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  write_bytes(file, pdf);
}

void write_pdf(const fs::path& file, const std::vector<std::vector<std::string>>& pages) {
  std::vector<std::string> contents;
  for (const auto& lines : pages) {
    // Starts near the top left and moves 14 points down per line. There is no page break, so after
    // about 50 lines the text runs off the page.
    std::string content = "BT /F1 12 Tf 14 TL 72 720 Td\n";
    for (const auto& line : lines) content += pdf_string(line) + " Tj T*\n";
    contents.push_back(content + "ET\n");
  }
  write_pdf_contents(file, contents);
}

std::string scattered_letters_content(int letters) {
  std::string content = "BT /F1 1 Tf\n";
  std::uint32_t seed = 7;
  // A small generator with a fixed seed, so a given count yields the same page on each run. The
  // shift drops the lowest bits, which repeat soonest in this kind of generator.
  auto next = [&seed](std::uint32_t range) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int>((seed >> 8) % range);
  };
  int x = 0, y = 0;
  for (int i = 0; i < letters; ++i) {
    // Drawn in two separate steps, x before y; as arguments of one call their order would be
    // unspecified and the page could differ between compilers.
    const int next_x = next(600), next_y = next(790);
    // Td moves from the start of the previous run.
    content += fmt::format("{} {} Td({})Tj\n", next_x - x, next_y - y, static_cast<char>('a' + i % 26));
    x = next_x;
    y = next_y;
  }
  return content + "ET\n";
}

// Needs the qpdf program to be installed. The user password may be empty, while the owner password
// is fixed.
void encrypt_pdf(const fs::path& from, const fs::path& to, const std::string& user_password) {
  const std::string command = fmt::format("qpdf --encrypt '{}' owner-secret 256 -- '{}' '{}'", user_password,
                                          from.string(), to.string());
  if (std::system(command.c_str()) != 0) throw std::runtime_error("qpdf failed: " + command);
}

void write_zip(const fs::path& file, const std::vector<ZipEntry>& entries) {
  fs::create_directories(file.parent_path());
  fs::remove(file);
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& entry : entries) {
    // The last argument 0 leaves the buffer with the caller. libzip reads it in zip_close, so the
    // entries must stay unchanged until then.
    zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip_file_add failed");
    const auto at = static_cast<zip_uint64_t>(index);
    // A fixed entry time: archives of the same entries are then the same bytes, whenever written.
    zip_file_set_mtime(archive, at, 1'600'000'000, 0);
    // Bzip2 and encryption are checked because libzip can be built without them; a test should
    // then stop rather than use a plain archive.
    switch (entry.packing) {
      case Packing::Deflate: zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 0); break;
      case Packing::Store: zip_set_file_compression(archive, at, ZIP_CM_STORE, 0); break;
      case Packing::Bzip2:
        if (zip_set_file_compression(archive, at, ZIP_CM_BZIP2, 0) != 0) throw std::runtime_error("no bzip2");
        break;
      case Packing::Encrypted:
        if (zip_file_set_encryption(archive, at, ZIP_EM_AES_256, "secret") != 0)
          throw std::runtime_error("no encryption");
        break;
    }
  }
  // The archive is written to disk here, so most write errors show up at this point.
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
}

std::string docx_document(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
         body + "</w:body></w:document>";
}

// The preserve attribute keeps spaces at the ends of a line, which the syllabus tests count on.
// Lines go in unescaped, so they must not contain markup characters.
std::string docx_paragraphs(const std::vector<std::string>& lines) {
  std::string body;
  for (const auto& line : lines) body += "<w:p><w:r><w:t xml:space=\"preserve\">" + line + "</w:t></w:r></w:p>";
  return body;
}

namespace {

// Keeps every archive above the scan's smallest file size.
const ZipEntry kPadding{"customXml/padding.xml", std::string(1'200, ' '), Packing::Store};

}  // namespace

void write_docx(const fs::path& file, const std::string& body_xml, const std::string& app_xml, Packing body_packing) {
  // The padding is stored without compression, because deflated its 1,200 spaces would shrink to a
  // few bytes and the file could fall below 1,024.
  std::vector<ZipEntry> entries = {kPadding, {"word/document.xml", body_xml, body_packing}};
  // Without app_xml the part is absent altogether, not present and empty.
  if (!app_xml.empty()) entries.push_back({"docProps/app.xml", app_xml});
  write_zip(file, entries);
}

std::string pptx_slide(const std::vector<std::string>& lines) {
  std::string slide = R"(<?xml version="1.0" encoding="UTF-8"?><p:sld xmlns:a="a" xmlns:p="p"><p:cSld><p:spTree>)"
                      "<p:sp><p:txBody>";
  for (const auto& line : lines) slide += "<a:p><a:r><a:t>" + line + "</a:t></a:r></a:p>";
  return slide + "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

// Slide numbers come from the caller and are used in the part names as given, so a test can leave
// gaps or list slides out of order.
void write_pptx(const fs::path& file, const std::vector<PptxSlide>& slides) {
  std::vector<ZipEntry> entries = {kPadding};
  for (const auto& slide : slides)
    entries.push_back({fmt::format("ppt/slides/slide{}.xml", slide.number), pptx_slide(slide.lines), slide.packing});
  write_zip(file, entries);
}

}  // namespace tw::auto_import::test_files
