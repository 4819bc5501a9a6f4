/*
 * Answers pdf_raster_post by waiting for one raster and pushing its pixels to the web view that
 * asked. The arguments are read first, raster_wait then blocks until there is an outcome, and a
 * ready raster goes to the view together with a JSON descriptor. The command yields true once the
 * post succeeded, false when the raster is gone, and an error in the other cases.
 */
#include "viewer/raster_post.hpp"

#include "core/host.hpp"
#include "core/json_read.hpp"
#include "core/one_shot.hpp"
#include "json/json.hpp"

namespace tw::viewer {
namespace {

Result<Want> read_posted_want(const Args& args) {
  Want want;
  auto read = read_arg(args, "want", false, [&](json::In& in) {
    auto parsed = want_from_json(in.value());
    if (!parsed) in.fail(std::move(parsed.error()));
    want = *parsed;
  });
  if (!read) return fail(std::move(read.error()));
  return want;
}

// Hands the pixels to the event-loop thread and waits until they are on their way to the page.
Status post_to_calling_view(std::string_view webview, std::string descriptor, std::vector<std::uint8_t> pixels) {
  auto [sender, receiver] = one_shot_channel<Status>();
  auto queued = queue_raster_post(webview, {std::move(sender), std::move(pixels), std::move(descriptor)});
  if (!queued) return queued;
  auto reply = receiver.receive();
  // Two failures are told apart: no reply arrived at all, or the reply itself is a failed Status,
  // which is passed on as it is.
  if (!reply) return fail(std::move(reply.error()));
  return *reply;
}

// Runs on the blocking pool, as every asynchronous command body does.
Result<nlohmann::json> pdf_raster_post(const Args& args) {
  auto id = arg_u32(args, "id");
  if (!id) return fail(std::move(id.error()));
  auto want = read_posted_want(args);
  if (!want) return fail(std::move(want.error()));
  auto outcome = raster_wait(*id, *want);
  if (!outcome) return fail(std::move(outcome.error()));
  if (auto* failed = std::get_if<RasterFailed>(&*outcome)) return fail(std::move(failed->message));
  if (auto* too_large = std::get_if<RasterTooLarge>(&*outcome)) return fail(std::move(too_large->message));
  auto* ready = std::get_if<RasterReady>(&*outcome);
  // RasterGone is what remains, an ordinary end for a want that was dropped, so it is answered
  // without an error.
  if (!ready) return false;
  // The descriptor reads just the size and time of *ready, so it does not matter whether the
  // pixels are moved out before or after it is built.
  auto posted = post_to_calling_view(args.webview, raster_post_descriptor(*id, *want, *ready), std::move(ready->pixels));
  if (!posted) return fail(std::move(posted.error()));
  return true;
}

}  // namespace

std::string raster_post_descriptor(std::uint32_t id, const Want& want, const RasterReady& raster) {
  // nlohmann::json objects keep their keys in byte order, which is the descriptor's order.
  nlohmann::json tile = nullptr;
  const auto& key = want.key;
  if (key.tile) tile = {key.tile->x, key.tile->y, key.tile->width, key.tile->height};
  nlohmann::json descriptor = {{"height", raster.height}, {"millis", raster.millis},  {"page", leafmill::page_number(key)},
                               {"quick", key.quick},      {"raster", id},             {"tag", key.tag},
                               {"tile", tile},            {"width", raster.width}};
  return descriptor.dump();
}

std::span<const CommandDef> raster_post_commands() {
  // Static, because the returned span still points into it after the call ends.
  static const CommandDef kRasterPostCommands[] = {
      {.name = "pdf_raster_post", .mode = Mode::Async, .json = pdf_raster_post},
  };
  return kRasterPostCommands;
}

}  // namespace tw::viewer
