#include "pool_command.hpp"

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <future>
#include <mutex>
#include <ostream>
#include <thread>

// The digest's own functions rather than EVP's: the first EVP digest of a process sets up
// OpenSSL's providers, about 6 ms here, more than drawing a small document's pages.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include "arg_value.hpp"
#include "interp_commands.hpp"
#include "json/json.hpp"
#include "leafmill/raster/batch_session.hpp"
#include "subcommands.hpp"

namespace weft {
namespace {

using Json = nlohmann::ordered_json;

// Beyond these a thread count only exhausts memory and a limit only overflows the clock's duration.
constexpr std::size_t kMaxThreads = 256;
constexpr double kMaxTimeLimitSeconds = 24 * 60 * 60;

struct PoolArgs {
    std::string file;
    std::size_t threads = 4;
    float scale = 1;
    std::optional<double> time_limit;
    bool text = false;  // text jobs instead of raster jobs
    bool hash = true;   // each raster line carries its pixels' digest
};

std::optional<PoolArgs> read_pool_args(const std::vector<std::string>& args) {
    PoolArgs read;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool has_value = i + 1 < args.size();
        if (arg == "--threads" && has_value) {
            if (!read_value(args[++i], read.threads) || read.threads == 0 || read.threads > kMaxThreads) return std::nullopt;
        } else if (arg == "--scale" && has_value) {
            if (!read_value(args[++i], read.scale) || !(read.scale > 0)) return std::nullopt;
        } else if (arg == "--time-limit" && has_value) {
            double seconds = 0;
            if (!read_value(args[++i], seconds) || !(seconds > 0) || seconds > kMaxTimeLimitSeconds) return std::nullopt;
            read.time_limit = seconds;
        } else if (arg == "--text") {
            read.text = true;
        } else if (arg == "--no-hash") {
            read.hash = false;
        } else if (read.file.empty() && !arg.starts_with("--")) {
            read.file = arg;
        } else {
            return std::nullopt;
        }
    }
    if (read.file.empty()) return std::nullopt;
    return read;
}

std::string sha256_hex(const Words& pixels) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, pixels.data(), pixels.size() * 4);
    SHA256_Final(digest, &context);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 15]);
    }
    return hex;
}

leafmill::PageJob page_job(std::uint64_t page, float scale, bool text) {
    leafmill::PageJob job;
    job.kind = text ? leafmill::kTextJob : leafmill::kRasterJob;
    job.page = page;
    job.tag = static_cast<std::uint64_t>(std::llround(static_cast<double>(scale) * 65536));
    job.scale = scale;
    return job;
}

Json outcome_line(const leafmill::JobOutcome& outcome, bool hash) {
    if (outcome.job.kind == leafmill::kTextJob)
        return Json{{"page", leafmill::page_number(outcome.job)},
                    {"ms", outcome.elapsed_ms},
                    {"warnings", outcome.warnings},
                    {"message", outcome.message ? Json(*outcome.message) : Json(nullptr)},
                    {"text", outcome.page_text ? leafmill::text::page_text_lines(*outcome.page_text) : std::string()}};
    Json line{{"page", leafmill::page_number(outcome.job)},
              {"width", outcome.width},
              {"height", outcome.height},
              {"ms", outcome.elapsed_ms},
              {"warnings", outcome.warnings},
              {"message", outcome.message ? Json(*outcome.message) : Json(nullptr)}};
    if (hash) line["sha256"] = sha256_hex(outcome.pixels);
    return line;
}

// A few long-lived threads that run tasks in the order given: a thread started per page cost
// about as much as a small page's drawing.
class TaskThreads {
   public:
    explicit TaskThreads(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { serve(); });
    }
    ~TaskThreads() {
        {
            std::lock_guard guard(lock_);
            closed_ = true;
        }
        ready_.notify_all();
    }  // the threads end after the tasks queued before, then join

    template <typename Task>
    auto run(Task task) {
        std::packaged_task<std::invoke_result_t<Task&>()> packaged(std::move(task));
        auto result = packaged.get_future();
        {
            std::lock_guard guard(lock_);
            tasks_.emplace_back([packaged = std::move(packaged)]() mutable { packaged(); });
        }
        ready_.notify_one();
        return result;
    }

   private:
    void serve() {
        for (;;) {
            std::unique_lock guard(lock_);
            ready_.wait(guard, [this] { return closed_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            guard.unlock();
            task();
        }
    }

    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::move_only_function<void()>> tasks_;
    bool closed_ = false;
    std::vector<std::jthread> threads_;  // last: they stop and join before the queue goes
};

}  // namespace

int run_pool_command(const std::vector<std::string>& args, const std::optional<std::string>& password, std::ostream& out,
                     std::ostream& err) {
    const auto read = read_pool_args(args);
    if (!read) {
        err << subcommand_usage(args[0]);
        return 2;
    }
    const auto parsed = open_parsed_file(read->file, password);
    if (!parsed) return report_open_failure(out, parsed.error());
    const std::uint64_t page_count = (*parsed)->pages.size();

    leafmill::RenderOptions options;
    if (password) options.password = std::make_shared<const SecureBytes>(password->begin(), password->end());
    auto pool = leafmill::build_render_pool((*parsed)->bytes, read->threads, options);
    leafmill::adopt_parse(*pool, *parsed);
    if (read->time_limit) pool->time_limit = std::chrono::duration_cast<leafmill::Clock::duration>(std::chrono::duration<double>(*read->time_limit));
    // A window of pages is wanted at a time, the next page as soon as one finishes, so finished
    // pages never pile up; the budget is therefore no limit here. The window holds a page for each
    // worker and no more: every page in it holds a buffer, and each further one cost a page of memory
    // (8.4 MiB at 150 dpi) and time, its first touch of new memory slower than drawing a plain page.
    auto session = std::make_shared<leafmill::BatchSession>(std::move(pool), UINT64_MAX);
    if (!leafmill::start_pool_collector(session)) return report_open_failure(out, "the collector thread could not be started");
    std::vector<leafmill::PageJob> jobs;
    for (std::uint64_t page = 0; page < page_count; ++page) jobs.push_back(page_job(page, read->scale, read->text));
    // Each page's line is made on a thread beside the workers: hashing a page takes about as long as
    // a worker takes to draw one, and done here it held every worker back. Pages finish in any
    // order; their lines are printed in page order.
    TaskThreads line_makers(read->hash ? read->threads : 0);
    std::map<std::uint64_t, std::future<std::string>> lines;  // taken, not yet printed
    std::uint64_t next_printed = 0;
    std::deque<std::uint64_t> being_hashed;  // pages handed to the line makers, oldest first
    const auto print_in_order = [&](bool wait) {
        for (auto first = lines.begin(); first != lines.end() && first->first == next_printed; first = lines.begin()) {
            if (!wait && first->second.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
            out << first->second.get() << '\n';
            out.flush();
            lines.erase(first);
            ++next_printed;
        }
    };
    session->take_as_finished(jobs, read->threads, [&](leafmill::JobOutcome outcome) {
        const std::uint64_t page = outcome.job.page;
        if (!read->hash) {
            std::promise<std::string> line;
            line.set_value(outcome_line(outcome, false).dump());
            leafmill::recycle_pixels(std::move(outcome.pixels));
            lines.emplace(page, line.get_future());
        } else {
            lines.emplace(page, line_makers.run([outcome = std::move(outcome)]() mutable {
                auto line = outcome_line(outcome, true).dump();
                // Hashed: the buffer serves a later page.
                leafmill::recycle_pixels(std::move(outcome.pixels));
                return line;
            }));
            // Pages being hashed hold their buffers: no more of them than there are workers. The
            // line makers take pages in the order taken, so the oldest is waited for; a page
            // already printed was made.
            being_hashed.push_back(page);
            while (being_hashed.size() > read->threads) {
                if (const auto line = lines.find(being_hashed.front()); line != lines.end()) line->second.wait();
                being_hashed.pop_front();
            }
        }
        print_in_order(false);
    });
    print_in_order(true);
    return 0;
}

}  // namespace weft
