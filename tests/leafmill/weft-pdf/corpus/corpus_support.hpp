#pragma once
// Shared by the corpus tests: the corpus files, running reference tools, and a parallel runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "corpus/corpus_sample.hpp"
#include "cos/object.hpp"

namespace weft::test {

inline std::filesystem::path corpus_dir() { return corpus::pdf_dir(); }

inline SharedBuffer read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::make_shared<const Bytes>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// How long one run of a reference tool may take.
inline constexpr auto kToolLimit = std::chrono::seconds(60);

struct ToolRun {
    int status = -1;  // -1 when it did not finish in time or could not start
    std::string out;
    std::string err;
};

inline std::string read_and_remove(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path);
    return text;
}

// Runs a program (found on PATH) under a time limit, capturing both outputs. Spawned directly,
// without a shell, so arguments need no quoting.
inline ToolRun run_tool(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    char out_path[] = "/tmp/weft-corpus-out-XXXXXX";
    char err_path[] = "/tmp/weft-corpus-err-XXXXXX";
    const int out_fd = mkstemp(out_path);
    const int err_fd = mkstemp(err_path);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    ToolRun run;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int raw = 0;
        while (waitpid(pid, &raw, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &raw, 0);
                raw = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        run.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out_fd);
    close(err_fd);
    run.out = read_and_remove(out_path);
    run.err = read_and_remove(err_path);
    return run;
}

// Runs `work` on every item with as many threads as the machine has cores.
template <class Item>
void for_each_parallel(const std::vector<Item>& items, const std::function<void(const Item&)>& work) {
    std::atomic<std::size_t> next{0};
    const unsigned count = corpus::usable_cores();
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < count; ++t)
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < items.size(); i = next++) work(items[i]);
        });
    for (auto& thread : threads) thread.join();
}

// The position of the "%PDF-" header in the first KiB, which reference tools count offsets from.
inline std::uint64_t header_position(const Bytes& file) {
    const std::string_view head(reinterpret_cast<const char*>(file.data()), std::min<std::size_t>(file.size(), 1024));
    const auto found = head.find("%PDF-");
    return found == std::string_view::npos ? 0 : found;
}

}  // namespace weft::test
