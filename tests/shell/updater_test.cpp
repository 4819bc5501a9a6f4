/*
 * Drives the updater against a local fake service, from reading the manifest to replacing the
 * program and starting the new one. A pass fetches the manifest, compares versions, downloads the
 * package, checks its signature and signed comment, then stages the bytes in memory and emits
 * update-ready. Installing is a separate command that uses up the staged update. The staged update
 * and the settings are shared by the whole process, so the fixture clears both before and after
 * each test; a leftover staged update would make the next pass end before it fetched anything.
 */
#include "shell/updater.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "minisign_keys.hpp"
#include "shell/headless_host.hpp"
#include "shell/update_http.hpp"
#include "stderr_capture.hpp"
#include "support/fake_service.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Reply;

// The package is a small shell script that writes its version and arguments to a file, so a test
// can tell that the installed program was really started and with what.
class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("updater-" + std::to_string(getpid()));
    fs::create_directories(dir);
    package = "#!/bin/sh\necho \"1.2.0 $*\" > " + (dir / "restarted").string() + "\n";
    pending_update().staged.reset();
    set_updater_settings(settings());
  }
  void TearDown() override {
    pending_update().staged.reset();
    set_updater_settings({});
    fs::remove_all(dir);
  }
  // Gives a fresh, valid set each time, so a test changes the one field it is about and hands the
  // result to set_updater_settings. Offers are measured against version 1.1.34.
  UpdaterSettings settings() {
    UpdaterSettings s;
    s.endpoint = server.base_url() + "/download/latest.json";
    s.pubkey = keys.public_key_base64();
    s.current_version = "1.1.34";
    s.install_path = dir / "tarnwell";
    s.restart_args = {"--flag", "b"};
    s.get = update_http_get;
    return s;
  }
  // Puts up a manifest with one platform entry and the package it points to; a later call with the
  // same key replaces both answers. The signature is served as given, so a test can offer one that
  // does not fit.
  void offer(const std::string& version, const std::string& signature, const std::string& key = "linux-x86_64-bin") {
    nlohmann::json platforms;
    platforms[key] = {{"url", server.base_url() + "/pkg/" + key}, {"signature", signature}};
    server.on("GET", "/download/latest.json",
              Reply::json(200, {{"version", version}, {"notes", "n"}, {"pub_date", "2026-01-01T00:00:00Z"},
                                {"platforms", platforms}}));
    server.on("GET", "/pkg/" + key, Reply::text(200, package, "application/octet-stream"));
  }
  // A signature as a release is made: the trusted comment names the version and the target.
  std::string release_signature(const std::string& version, const std::string& target = "linux-x86_64",
                                bool legacy = false) {
    // Signs the package as it is at this moment, so a test that alters the package has to do so
    // first.
    return keys.sign_base64(package, legacy, release_comment(version, target));
  }
  int update_events() {
    int n = 0;
    for (const auto& e : events.events()) n += e.name == "update-ready";
    return n;
  }

  test::FakeService server;
  test::MinisignKeys keys;
  HeadlessHost events;
  fs::path dir;
  std::string package;
};

TEST_F(Updater, NoContentOrNoNewerVersionIsSilent) {
  server.on("GET", "/download/latest.json", Reply::empty(204));
  test::StderrCapture err;
  EXPECT_EQ(run_update_pass(events), std::nullopt);
  offer("1.1.34", release_signature("1.1.34"));
  EXPECT_EQ(run_update_pass(events), std::nullopt);
  // A pre-release ranks below the release of the same number, so 1.1.34-rc.1 is older than the
  // running 1.1.34.
  offer("1.1.34-rc.1", release_signature("1.1.34-rc.1"));
  EXPECT_EQ(run_update_pass(events), std::nullopt);
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(update_events(), 0);
  // An offer that is not newer must be dropped on the manifest alone, before any package is
  // fetched.
  EXPECT_TRUE(server.requests_to("GET", "/pkg/linux-x86_64-bin").empty());
  EXPECT_EQ(server.requests_to("GET", "/download/latest.json")[0].header("Accept"), "application/json");
}

TEST_F(Updater, NewerVersionIsDownloadedVerifiedAndStagedOnce) {
  offer("1.2.0", release_signature("1.2.0"));
  test::StderrCapture err;
  EXPECT_EQ(run_update_pass(events), std::nullopt);
  EXPECT_EQ(run_update_pass(events), std::nullopt);  // staged: nothing fetched, logged or emitted
  EXPECT_EQ(err.text(),
            "[updater] 1.2.0 available — downloading in the background\n"
            "[updater] 1.2.0 staged — waiting for the user to restart\n");
  ASSERT_EQ(update_events(), 1);
  EXPECT_EQ(events.events()[0].payload, "1.2.0");
  // Two passes but one manifest request: the second pass ended at the staged update before it
  // reached the network.
  EXPECT_EQ(server.requests_to("GET", "/download/latest.json").size(), 1u);
  auto downloads = server.requests_to("GET", "/pkg/linux-x86_64-bin");
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].header("Accept"), "application/octet-stream");
  ASSERT_TRUE(pending_update().staged);
  EXPECT_EQ(std::string(pending_update().staged->bytes.begin(), pending_update().staged->bytes.end()), package);
}

// The manifest may list the platform without the -bin ending. A legacy minisign signature covers
// the file itself rather than its hash, and both forms must verify.
TEST_F(Updater, LegacySignatureAndPlainTargetAreAccepted) {
  offer("1.1.35", release_signature("1.1.35", "linux-x86_64", true), "linux-x86_64");
  EXPECT_EQ(run_update_pass(events), std::nullopt);
  EXPECT_TRUE(pending_update().staged);
}

TEST_F(Updater, RefusedPackagesStageNothing) {
  test::MinisignKeys other;
  // The signed comment is right for this version and target, so the foreign key is the one reason
  // left to refuse it.
  offer("1.2.0", other.sign_base64(package, false, release_comment("1.2.0", "linux-x86_64")));
  EXPECT_EQ(run_update_pass(events), "download failed: the signature was made with another key");
  // Replaces just the package answer. The manifest still carries the foreign signature, yet the
  // status is what gets reported, since there is no package to verify.
  server.on("GET", "/pkg/linux-x86_64-bin", Reply::json(404, {{"error", "gone"}}));
  EXPECT_EQ(run_update_pass(events), "download failed: `Download request failed with status: 404 Not Found`");
  // The signature is good but the entry is for another platform, so the pass fails at the manifest
  // and downloads nothing.
  offer("1.2.0", release_signature("1.2.0"), "windows-x86_64");
  EXPECT_EQ(run_update_pass(events),
            "check failed: the platform `linux-x86_64` was not found in the response `platforms` object");
  EXPECT_FALSE(pending_update().staged);
  EXPECT_EQ(update_events(), 0);
}

// Whoever controls the manifest must not be able to install another signed build: an older release,
// one built for another target, or a package whose signature names no release.
TEST_F(Updater, OnlyAPackageSignedForTheOfferedVersionAndThisTargetIsStaged) {
  // These packages are signed with the accepted key, so the signature alone would let each of them
  // through. What separates them is the signed comment, which must equal the offered version and
  // this target exactly.
  struct Case {
    std::string name;
    std::string signature;
    std::string error;  // empty: staged
  } cases[] = {
      {"older release offered as newer", release_signature("1.1.0"),
       "download failed: the package is signed as `tarnwell 1.1.0 linux-x86_64`, not as `tarnwell 1.2.0 linux-x86_64`"},
      {"running release offered as newer", release_signature("1.1.34", "linux-x86_64", true),
       "download failed: the package is signed as `tarnwell 1.1.34 linux-x86_64`, not as `tarnwell 1.2.0 linux-x86_64`"},
      {"another target", release_signature("1.2.0", "windows-x86_64"),
       "download failed: the package is signed as `tarnwell 1.2.0 windows-x86_64`, not as `tarnwell 1.2.0 linux-x86_64`"},
      {"tool's own comment", keys.sign_base64(package, false, ""), "download failed: the package is signed as `timestamp:"},
      {"version without target", keys.sign_base64(package, false, "tarnwell 1.2.0"),
       "download failed: the package is signed as `tarnwell 1.2.0`, not as `tarnwell 1.2.0 linux-x86_64`"},
      {"prehashed", release_signature("1.2.0"), ""},
      {"legacy", release_signature("1.2.0", "linux-x86_64", true), ""},
  };
  for (const auto& c : cases) {
    // Without this the update staged by one row would end the next row's pass early, and its error
    // would never appear.
    pending_update().staged.reset();
    offer("1.2.0", c.signature);
    test::StderrCapture err;
    auto error = run_update_pass(events);
    if (c.error.empty()) {
      EXPECT_EQ(error, std::nullopt) << c.name;
      EXPECT_TRUE(pending_update().staged) << c.name;
    } else {
      ASSERT_TRUE(error) << c.name;
      // Compared by its beginning because the signing tool's own comment holds a time that changes
      // with each run.
      EXPECT_TRUE(error->starts_with(c.error)) << c.name << ": " << *error;
      EXPECT_FALSE(pending_update().staged) << c.name;
    }
  }
  // Two rows expect no error, and each staged update emits one event; the refused rows must add
  // none.
  EXPECT_EQ(update_events(), 2);
}

// A manifest size limits the download to that size plus a margin, and never above the overall
// maximum, which also applies when no size is given.
TEST_F(Updater, PackageLongerThanItsManifestSizeIsRefused) {
  auto cap_for = [](std::optional<std::uint64_t> size) {
    UpdateDescriptor update;
    update.size = size;
    return package_byte_cap(update);
  };
  EXPECT_EQ(cap_for(std::nullopt), kMaxPackageBytes);
  EXPECT_EQ(cap_for(100), 100 + kPackageSizeMargin);
  EXPECT_EQ(cap_for(kMaxPackageBytes), kMaxPackageBytes);
  // Adding the margin to the largest 64-bit number would wrap round to a tiny cap, so the limit
  // has to hold without relying on that sum.
  EXPECT_EQ(cap_for(~std::uint64_t{0}), kMaxPackageBytes);

  package.append(kPackageSizeMargin + 10, '#');
  // Taken after the package was lengthened, because the signature must cover the bytes that are
  // served.
  auto signature = release_signature("1.2.0");
  auto manifest = [&](std::uint64_t size) {
    nlohmann::json entry = {{"url", server.base_url() + "/pkg"}, {"signature", signature}, {"size", size}};
    server.on("GET", "/download/latest.json",
              Reply::json(200, {{"version", "1.2.0"}, {"platforms", {{"linux-x86_64", entry}}}}));
  };
  server.on("GET", "/pkg", Reply::text(200, package, "application/octet-stream"));
  // With size 10 the cap is 10 plus the margin. The package is its script plus the margin plus 10
  // bytes, so it is too long by the length of the script.
  manifest(10);
  EXPECT_EQ(run_update_pass(events), "download failed: the answer's body is larger than " +
                                         std::to_string(10 + kPackageSizeMargin) + " bytes");
  EXPECT_FALSE(pending_update().staged);
  // The same package and signature pass once the manifest states the true size, so the refusal
  // above came from the size alone.
  manifest(package.size());
  EXPECT_EQ(run_update_pass(events), std::nullopt);
  EXPECT_TRUE(pending_update().staged);
}

TEST_F(Updater, NothingIsStagedWithoutAKeyOrEndpoint) {
  auto s = settings();
  s.pubkey.clear();
  set_updater_settings(s);
  offer("1.2.0", release_signature("1.2.0"));
  EXPECT_EQ(run_update_pass(events), "updater unavailable: no public key is configured");
  s = settings();
  s.endpoint.clear();
  set_updater_settings(s);
  EXPECT_EQ(run_update_pass(events), "updater unavailable: no update endpoint is configured");
  // Both settings are checked before the first request, so an unconfigured updater does not
  // contact the service at all.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Updater, TaskRepeatsAndLogsItsErrors) {
  auto s = settings();
  s.interval = 50ms;
  set_updater_settings(s);
  offer("1.2.0", release_signature("1.2.0"));
  // The failed download keeps anything from being staged, so each pass starts over and the
  // repetition can be seen.
  server.on("GET", "/pkg/linux-x86_64-bin", Reply::text(404, "no"));
  test::StderrCapture err;
  spawn_update_check(events);
  // A failing pass makes two requests, manifest and package, so four requests mean that two passes
  // have run.
  ASSERT_TRUE(server.wait_for_requests(4, 10s));
  set_updater_settings({});  // later passes end at once
  // Gives a pass already under way time to write its error before the capture ends.
  std::this_thread::sleep_for(200ms);
  auto text = err.text();
  EXPECT_NE(text.find("[updater] download failed: `Download request failed with status: 404 Not Found`\n"),
            std::string::npos)
      << text;
  EXPECT_GE(server.requests_to("GET", "/download/latest.json").size(), 2u);
}

// The backticks are part of the text. A code without a known reason phrase, such as 299, still
// gives a complete message.
TEST_F(Updater, StatusTexts) {
  EXPECT_EQ(download_status_text(404), "`Download request failed with status: 404 Not Found`");
  EXPECT_EQ(download_status_text(503), "`Download request failed with status: 503 Service Unavailable`");
  EXPECT_EQ(download_status_text(299), "`Download request failed with status: 299 <unknown status code>`");
}

// Calls the handler directly, with empty arguments, as the page's command would reach it. It
// relies on the install command being first in the list, which the next test checks by name.
Result<nlohmann::json> install_command() {
  nlohmann::json none = nlohmann::json::object();
  return updater_commands()[0].json(Args{"install_update_and_restart", none});
}

TEST_F(Updater, InstallNeedsAStagedUpdateAndDropsItOnFailure) {
  EXPECT_EQ(updater_commands()[0].name, "install_update_and_restart");
  EXPECT_EQ(install_command().error(), "no update is staged");
  offer("1.2.0", release_signature("1.2.0"));
  ASSERT_EQ(run_update_pass(events), std::nullopt);
  auto s = settings();
  // The parent folder does not exist, so the new file cannot be created beside the program and the
  // install fails at its first write.
  s.install_path = dir / "no-such-folder" / "tarnwell";
  set_updater_settings(s);
  auto r = install_command();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("install failed: cannot write ")) << r.error();
  // The failed attempt has already used up the staged update, so trying again needs a new pass to
  // download and verify it.
  EXPECT_EQ(install_command().error(), "no update is staged");
}

// A link planted at the temporary name must not redirect the package into another file.
TEST_F(Updater, InstallWritesOnlyAFileOfItsOwn) {
  std::ofstream(dir / "victim") << "keep";
  std::ofstream(dir / "tarnwell") << "old";
  // Has to match the name install_package picks for its temporary file, the program's name with
  // .update- and the process id; otherwise the link would not be in its way and the test would
  // prove nothing.
  auto temp = dir / ("tarnwell.update-" + std::to_string(getpid()));
  fs::create_symlink(dir / "victim", temp);
  std::string bytes = "new program";
  auto r = install_package(dir / "tarnwell", std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("cannot write ")) << r.error();
  EXPECT_EQ(test::read_file(dir / "victim"), "keep");
  EXPECT_EQ(test::read_file(dir / "tarnwell"), "old");
  // The link was not created by the install, so the failed install must also leave it where it
  // was.
  EXPECT_TRUE(fs::is_symlink(temp));

  fs::remove(temp);
  ASSERT_TRUE(install_package(dir / "tarnwell",
                              std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  EXPECT_EQ(test::read_file(dir / "tarnwell"), bytes);
  // After a successful install no temporary file remains beside the program. Looking at the name
  // itself would reveal a leftover link too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
}

TEST_F(Updater, InstallReplacesTheProgramAndStartsTheNewOne) {
  std::ofstream(dir / "tarnwell") << "old";
  offer("1.2.0", release_signature("1.2.0"));
  ASSERT_EQ(run_update_pass(events), std::nullopt);
  auto s = settings();
  // Leaves a file as proof that the hook ran before the new program took over.
  s.before_restart = [this] { std::ofstream(dir / "socket-closed") << "1"; };
  set_updater_settings(s);
  // The install runs in a child process, since a successful restart does not return. Exit code 0
  // then means the restart happened, and 9 that the command came back. What the child did is
  // visible afterwards only through files and its standard error.
  EXPECT_EXIT(
      {
        install_command();
        std::_Exit(9);  // only reached when the restart did not happen
      },
      ::testing::ExitedWithCode(0), "installing 1.2.0 and restarting");
  EXPECT_EQ(test::read_file(dir / "tarnwell"), package);
  // The script joins its arguments with spaces, so this line shows that both restart arguments
  // arrived in order.
  EXPECT_EQ(test::read_file(dir / "restarted"), "1.2.0 --flag b\n");
  EXPECT_TRUE(fs::exists(dir / "socket-closed"));
  // The old file was written as plain text without the execute bit, so the install must have set
  // it for the new one to start.
  EXPECT_EQ(fs::status(dir / "tarnwell").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

}  // namespace
}  // namespace tw
