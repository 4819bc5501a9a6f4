/*
 * Turns a path and an optional password into a running render session and a reply that describes
 * it. The order in open_session matters: the file is read whole and inspected before a pool is
 * built, and the session enters the registry last, so a document refused by the inspection takes
 * no id and no threads. raster_open_task wraps that work so that a failed allocation becomes an
 * answer too, and raster_open_reply_json writes the reply as text.
 */
#include "viewer/raster_open.hpp"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "core/app_data_paths.hpp"
#include "core/os_error.hpp"
#include "core/whole_file.hpp"
#include "leafmill/inspect/open.hpp"
#include "viewer/machine_sizing.hpp"
#include "viewer/raster_sessions.hpp"

namespace tw::viewer {
namespace {

namespace inspect = leafmill::inspect;

std::atomic<std::uint32_t> next_session_id{1};

std::string open_error_text(const inspect::OpenError& error) {
  switch (error.kind) {
    case inspect::OpenError::Kind::PasswordRequired: return "the document is protected by a password";
    case inspect::OpenError::Kind::WrongPassword: return "the password is incorrect";
    case inspect::OpenError::Kind::UnsupportedEncryption: return error.message.value_or("");
    case inspect::OpenError::Kind::Unreadable: break;
  }
  return "the file is not a readable PDF: " + error.message.value_or("");
}

// The shortest text that reads back as the same float, always with a fraction or an exponent.
std::string json_size(float value) {
  // JSON has no way to write infinity or NaN.
  if (!std::isfinite(value)) return "null";
  auto text = fmt::format("{}", value);
  // 612 is formatted without a fraction and becomes 612.0; 1e+20 has its exponent and stays as it
  // is.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

Result<RasterOpenReply> open_session(std::string_view path, const std::optional<std::string>& password) {
  auto found = resolve_in_app_data(path);
  if (!found) return fail(std::move(found.error()));
  const std::string path_text = found->place.canonical.string();
  auto read = read_whole_open_file<weft::Bytes>(found->file, kMaxViewedDocumentBytes);
  if (!read) return fail(std::move(read.error()));
  const weft::SharedBuffer bytes(std::make_shared<weft::Bytes>(std::move(*read)));

  auto opened = inspect::open_and_inspect(bytes, password);
  if (!opened) return fail(open_error_text(opened.error()));
  RasterOpenReply reply;
  for (const auto& page : opened->report.pages) reply.pages.emplace_back(page.size.width, page.size.height);
  // The reply has the sizes from the report, while the session keeps raster_pages, on which its
  // budget checks rest. Both are taken out before the rest of the inspection is let go.
  auto raster_pages = std::move(opened->raster_pages);
  opened = {};

  // The count is taken before this session is registered, so it covers the others alone.
  const auto size = size_raster_session(machine_figures(), open_raster_session_count());
  reply.threads = size.workers;
  leafmill::RenderOptions options;
  if (password) options.password = std::make_shared<const weft::SecureBytes>(password->begin(), password->end());
  auto pool = leafmill::build_render_pool(bytes, size.workers, std::move(options));
  auto session = std::make_shared<RasterSession>(size.workers, size.budget, std::move(pool), std::move(raster_pages));
  reply.id = next_session_id.fetch_add(1);
  // The collector starts before the session is registered, so the id cannot be looked up while the
  // session has none.
  if (!leafmill::start_pool_collector(session)) return fail(os_error_text(EAGAIN));
  if (auto inserted = raster_session_insert(reply.id, path_text, std::move(session)); !inserted)
    return fail(std::move(inserted.error()));
  return reply;
}

}  // namespace

Result<RasterOpenReply> raster_open_task(std::string_view path, const std::optional<std::string>& password) {
  return answer_allocation_failure([&] { return open_session(path, password); });
}

std::string raster_open_reply_json(const RasterOpenReply& reply) {
  std::string pages;
  for (const auto& [width, height] : reply.pages)
    pages += fmt::format("{}[{},{}]", pages.empty() ? "" : ",", json_size(width), json_size(height));
  return fmt::format(R"({{"id":{},"pages":[{}],"threads":{}}})", reply.id, pages, reply.threads);
}

void set_next_raster_session_id_for_test(std::uint32_t id) { next_session_id.store(id); }

}  // namespace tw::viewer
