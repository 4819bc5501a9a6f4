#pragma once
// A program of the same user swapping a folder with a link of its choosing (an atomic exchange of the
// two names, renameat2) over and over while the program serves requests beside it.
#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <thread>

namespace tw::test {

// Calls `request` `count` times while another thread exchanges `folder` with `link` as fast as it can
// (at most a million times); answers how many exchanges were made meanwhile. The folder is back at
// its name afterwards.
inline std::uint64_t run_while_swapping(const std::filesystem::path& folder, const std::filesystem::path& link,
                                        int count, const std::function<void()>& request) {
  const auto exchange = [&] {
    return ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0;
  };
  // There and back once first: where names cannot be exchanged, nothing runs and the answer is 0.
  if (!exchange() || !exchange()) return 0;
  std::atomic<bool> started{false}, done{false}, ended{false};
  std::uint64_t made = 0;
  std::thread swapper([&] {
    for (std::uint64_t tries = 0; tries < 2'000'000 && ((!done.load() && tries < 1'000'000) || made % 2 != 0); ++tries)
      if (exchange()) {
        ++made;
        started.store(true);
      }
    ended.store(true);
  });
  // Requests start once the names are moving, so that every one of them runs beside the exchanges.
  while (!started.load() && !ended.load()) std::this_thread::yield();
  for (int i = 0; i < count; ++i) request();
  done.store(true);
  swapper.join();
  return made;
}

}  // namespace tw::test
