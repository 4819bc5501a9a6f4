/*
 * Decides on the calling thread whether a raster post is refused or dropped, and otherwise posts a
 * job to the host's loop. The job records the webview, descriptor and size of the pixel buffer,
 * then answers the sender.
 */
#include <memory>

#include "shell/headless_host.hpp"

namespace tw {

Status HeadlessHost::queue_raster_post(std::string_view webview, RasterBufferPost post) {
  {
    std::lock_guard lock(mutex_);
    if (raster_post_refusal_) return fail(*raster_post_refusal_);
    // Thrown away unrun, as a host that lost the job would: the sender goes with it.
    if (drop_raster_posts_) return {};
  }
  // Shared, so copies of the posted lambda own one post between them.
  auto job = std::make_shared<RasterBufferPost>(std::move(post));
  this->post([this, job, webview = std::string(webview)] {
    {
      // Released before the reply goes out, so whoever receives it can call raster_posts() and
      // find this entry.
      std::lock_guard lock(mutex_);
      raster_posts_.push_back({webview, job->descriptor, job->pixels.size()});
    }
    std::move(job->reply).send(Status{});
  });
  return {};
}

void HeadlessHost::refuse_raster_posts(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  raster_post_refusal_ = std::move(text);
}

void HeadlessHost::drop_raster_posts(bool drop) {
  std::lock_guard lock(mutex_);
  drop_raster_posts_ = drop;
}

std::vector<RecordedRasterPost> HeadlessHost::raster_posts() const {
  std::lock_guard lock(mutex_);
  return raster_posts_;
}

}  // namespace tw
