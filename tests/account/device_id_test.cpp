/*
 * Checks how the device id is derived from the machine id and which file that is read from. The
 * fixture points the two lookup paths into the test's data root, where neither file exists until a
 * test writes it. Expected values come from reference_id(), which uses shell tools, so the code
 * under test is not compared with itself.
 */
#include "account/device_id.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "account_fixture.hpp"
#include "platform/machine_id.hpp"

namespace tw::account {
namespace {

namespace fs = std::filesystem;

// The digest as the system tools compute it from the trimmed text (sha256sum, then basenc).
std::string reference_id(const std::string& trimmed) {
  // The process id in the name keeps test processes that run at the same time from sharing a
  // script.
  auto script = fs::temp_directory_path() / ("tw-device-id-" + std::to_string(::getpid()) + ".sh");
  // The hex digest is turned into escapes, `ab12` into `\xab\x12`, so that printf emits the raw
  // bytes for basenc. The text sits in single quotes and must not contain one.
  std::ofstream(script) << "hex=$(printf '%s' 'tarnwell:" << trimmed << "' | sha256sum | cut -c1-64)\n"
                        << "printf \"$(printf '%s' \"$hex\" | sed 's/../\\\\x&/g')\" | basenc --base64url | tr -d '=\\n'\n";
  FILE* pipe = ::popen(("bash " + script.string()).c_str(), "r");
  std::string out;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  fs::remove(script);
  return out;
}

class DeviceId : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    first = root / "machine-id";
    second = root / "dbus-machine-id";
    platform::set_machine_id_paths_for_test({first, second});
  }
  void TearDown() override {
    platform::set_machine_id_paths_for_test({});
    AccountTest::TearDown();
  }
  void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  fs::path first, second;
};

TEST_F(DeviceId, DigestOfPrefixAndTrimmedMachineId) {
  write(first, "0123456789abcdef0123456789abcdef\n");
  auto id = ok("device_id");
  EXPECT_EQ(id, reference_id("0123456789abcdef0123456789abcdef"));
  ASSERT_TRUE(id.is_string());
  EXPECT_EQ(id.get<std::string>().size(), 43u);
  EXPECT_EQ(id.get<std::string>().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);

  // Surrounding whitespace does not change the id, but letter case does, and a blank file leaves
  // just the prefix to hash.
  write(first, " \t0123456789abcdef0123456789abcdef \r\n");
  EXPECT_EQ(ok("device_id"), id);
  write(first, "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_NE(ok("device_id"), id);
  write(first, " \n");
  EXPECT_EQ(ok("device_id"), reference_id(""));
}

TEST_F(DeviceId, SecondFileOnlyWhenTheFirstCannotBeRead) {
  write(second, "from-dbus");
  EXPECT_EQ(ok("device_id"), reference_id("from-dbus"));
  write(first, "");
  EXPECT_EQ(ok("device_id"), reference_id(""));  // empty is no error
}

TEST_F(DeviceId, CommandFailsWithTheOsErrorWhileTheProcessValueStaysEmpty) {
  EXPECT_EQ(err("device_id"), "No such file or directory (os error 2)");
  // This call derives the process value while both files are missing, and the empty result stays
  // even once the command succeeds.
  EXPECT_EQ(device_id_value(), "");
  write(first, "late");
  EXPECT_EQ(ok("device_id"), reference_id("late"));
  EXPECT_EQ(device_id_value(), "");  // derived once per process
}

}  // namespace
}  // namespace tw::account
