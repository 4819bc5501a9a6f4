#pragma once
// Real minisign keys and signatures made by the minisign tool, as base64 of the whole files.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "core/encoding.hpp"
#include "support/read_file.hpp"

namespace tw::test {

inline std::string base64_of(const std::string& text) {
  return base64_encode(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

class MinisignKeys {
 public:
  MinisignKeys() {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("minisign-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
    run("minisign -G -W -p " + (dir_ / "k.pub").string() + " -s " + (dir_ / "k.sec").string());
  }
  ~MinisignKeys() { std::filesystem::remove_all(dir_); }

  std::string public_key_base64() const { return base64_of(read_file(dir_ / "k.pub")); }

  // The `.minisig` file of `data`, base64; `legacy` signs the data itself instead of its hash. An empty
  // `comment` leaves the tool's own trusted comment (time stamp and file name).
  std::string sign_base64(const std::string& data, bool legacy = false, const std::string& comment = "1.2.0") const {
    auto file = dir_ / "payload";
    std::ofstream(file, std::ios::binary) << data;
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + (dir_ / "k.sec").string() + " -m " +
        file.string() + " -x " + (dir_ / "payload.minisig").string() +
        (comment.empty() ? "" : " -t '" + comment + "'"));
    return base64_of(read_file(dir_ / "payload.minisig"));
  }

 private:
  static void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) != 0) throw std::runtime_error(command);
  }
  std::filesystem::path dir_;
};

}  // namespace tw::test
