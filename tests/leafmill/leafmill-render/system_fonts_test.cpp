// The system-font provider: style classes, Windows candidate files, face choice in Noto CJK
// collections, and the lookups themselves, each in a child process because they read the
// environment and fill process-wide caches.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "leafmill/text/system_fonts.h"
#include "system_fonts/sfnt_reader.h"

namespace leafmill::text {
namespace {

namespace fs = std::filesystem;

// The CJK face tests check this path first and skip when it is absent, and the directory part also
// serves to find the sibling serif and bold collections.
const fs::path kNotoSans = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
const fs::path kNotoSansBold = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";

// Runs `body` in a child process; the child's exit status 0 is success.
bool in_child(const std::function<bool()>& body) {
  // The child starts as a copy of the test process, so environment changes and caches filled by
  // the body end with it. An EXPECT failing in the child would not be counted in the parent, which
  // is why bodies report through their return value.
  const pid_t pid = fork();
  // _exit ends the child without running exit handlers or flushing stdio buffers copied from the
  // parent, and keeps it from returning into the rest of the test run.
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal did not exit normally, so a crash inside the body counts as failure
  // as well as a non-zero status.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Binary mode keeps the bytes unchanged, so the result can be compared with a font program byte
// for byte. A file that cannot be opened gives an empty result.
weft::Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return weft::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The whole program, from memory or from its file.
weft::Bytes whole(const weft::FontBytes& bytes) { return bytes.read_part(0, bytes.size()).value_or(weft::Bytes{}); }

// Name id 1 is the family name in the sfnt name table. A face that does not open gives an empty
// string, so the ends_with checks on the result fail instead of reading a missing face.
std::string family_of(const weft::FontProgram& program) {
  const auto face = open_sfnt_face(program.bytes, static_cast<std::uint32_t>(program.face_index));
  return face ? sfnt_name_text(*face, 1) : std::string();
}

// Weight 400 is regular and 700 is bold on the usual font weight scale. The name decides the style
// and the collection decides the script, so tests can vary the two independently.
weft::FontRequest cjk_request(std::string name, std::string collection, std::uint32_t weight = 400) {
  weft::FontRequest request;
  request.name = std::move(name);
  request.collection = std::move(collection);
  request.weight = weight;
  return request;
}

// The two bytes are no font; the face index 7 is the mark by which tests recognise that the
// provider passed the request on.
const weft::FontProvider kFallback = [](const weft::FontRequest&) -> std::optional<weft::FontProgram> {
  return weft::FontProgram{std::make_shared<const weft::Bytes>(weft::Bytes{'f', 'b'}), 7};
};

// Only the index is compared, so the mark works as long as the system faces being tested have
// another index. No answer at all is not a fallback answer.
bool answered_by_fallback(const std::optional<weft::FontProgram>& answer) { return answer && answer->face_index == 7; }

// The names are matched with and without a subset tag, and the five-letter prefix of ABCDE+SimKai
// does not hide its style. FangSong_GB2312 also contains Song, so the narrower class has to win.
// Mincho and Gothic stay unclassified.
TEST(SystemFonts, StyleClasses) {
  const struct {
    const char* name;
    CjkStyle style;
  } cases[] = {{"ABCDEF+SimHei", CjkStyle::Hei},        {"ABCDE+SimKai", CjkStyle::Kai},
               {"FZLTHJW--GB1-0", CjkStyle::Hei},       {"Mincho", CjkStyle::Unclassified},
               {"Gothic", CjkStyle::Unclassified},      {"STSong-Light", CjkStyle::Song},
               {"FangSong_GB2312", CjkStyle::FangSong}, {"FZFSK--GBK1-0", CjkStyle::FangSong},
               {"\xE5\xAE\x8B\xE4\xBD\x93", CjkStyle::Song}, {"\xE9\xBB\x91\xE4\xBD\x93", CjkStyle::Hei},
               {"KaiTi", CjkStyle::Kai},                {"", CjkStyle::Unclassified}};
  for (const auto& c : cases) EXPECT_EQ(classify_style(c.name), c.style) << c.name;
  EXPECT_EQ(script_of_collection("Adobe-Japan1"), CjkScript::JP);
  EXPECT_EQ(script_of_collection("Adobe-Korea1"), CjkScript::KR);
  EXPECT_FALSE(script_of_collection("Adobe-Identity"));
  // Adobe-Japan2 has no script although it begins like Adobe-Japan1, so the collection name has to
  // match beyond the country part.
  EXPECT_FALSE(script_of_collection("Adobe-Japan2"));
}

// The vectors are compared in order, because the order is the preference. A bold SC request puts
// msyhbd.ttc before the regular list, and a Hei name puts simhei.ttf there; the regular files stay
// behind them as substitutes. The Kai request for TC names no Kai file.
TEST(SystemFonts, WindowsCandidateFiles) {
  const struct {
    CjkScript script;
    CjkStyle style;
    bool bold;
    std::vector<std::string> files;
  } cases[] = {
      {CjkScript::JP, CjkStyle::Song, true, {"W/YuGothR.ttc", "W/meiryo.ttc", "W/msgothic.ttc"}},
      {CjkScript::SC, CjkStyle::Unclassified, false, {"W/msyh.ttc", "W/simsun.ttc", "W/msjh.ttc"}},
      {CjkScript::SC, CjkStyle::Unclassified, true, {"W/msyhbd.ttc", "W/msyh.ttc", "W/simsun.ttc", "W/msjh.ttc"}},
      {CjkScript::SC, CjkStyle::Hei, false, {"W/simhei.ttf", "W/msyh.ttc", "W/simsun.ttc", "W/msjh.ttc"}},
      {CjkScript::SC, CjkStyle::FangSong, false, {"W/simfang.ttf", "W/simsun.ttc", "W/msyh.ttc", "W/msjh.ttc"}},
      {CjkScript::TC, CjkStyle::Kai, false, {"W/msjh.ttc", "W/mingliu.ttc", "W/msyh.ttc"}},
      {CjkScript::KR, CjkStyle::Unclassified, false, {"W/malgun.ttf", "W/gulim.ttc"}},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_font_candidates(c.script, c.style, c.bold, "W"), c.files);
}

TEST(SystemFonts, FaceChoiceInACollection) {
  if (!fs::exists(kNotoSans)) GTEST_SKIP() << "fonts-noto-cjk is not installed";
  const weft::FontBytes bytes(std::make_shared<const weft::Bytes>(read_bytes(kNotoSans)));
  for (const auto& [script, key] : {std::pair{CjkScript::JP, " JP"}, std::pair{CjkScript::SC, " SC"},
                                    std::pair{CjkScript::TC, " TC"}, std::pair{CjkScript::KR, " KR"}}) {
    const auto choice = best_face(bytes, script, false);
    // The choice is dereferenced below, so an empty one has to end the test here.
    ASSERT_TRUE(choice);
    // The same collection scores 5 for a bold request further down, which leaves 2 points for a
    // matching weight.
    EXPECT_EQ(choice->score, 7);  // name key and weight
    const weft::FontProgram program{bytes, static_cast<int>(choice->index)};
    EXPECT_TRUE(family_of(program).ends_with(key)) << family_of(program);
  }
  // A regular face never gains the weight score for a bold request.
  EXPECT_EQ(best_face(bytes, CjkScript::SC, true)->score, 5);
  // Thirteen bytes with no font tag in front give no choice at all, rather than a choice with a
  // low score.
  const weft::FontBytes not_a_font(std::make_shared<const weft::Bytes>(weft::Bytes{'n', 'o', 'p', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(best_face(not_a_font, CjkScript::SC, false));
}

TEST(SystemFonts, WindowsFolderOfLinksPicksTheListedFileAndFace) {
  if (!fs::exists(kNotoSans)) GTEST_SKIP() << "fonts-noto-cjk is not installed";
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  const fs::path windows = fs::temp_directory_path() / ("weft-windir-" + std::to_string(::getpid()));
  fs::create_directories(windows / "Fonts");
  fs::create_symlink(kNotoSans, windows / "Fonts" / "simsun.ttc");
  if (fs::exists(kNotoSansBold)) fs::create_symlink(kNotoSansBold, windows / "Fonts" / "msyhbd.ttc");
  fs::create_directory(windows / "Fonts" / "msyh.ttc");  // a folder is no font file
  ASSERT_EQ(mkfifo((windows / "Fonts" / "simhei.ttf").c_str(), 0600), 0);  // nor is a FIFO, which has no writer to wait for
  // With WINDIR set, the listed files are looked up in its Fonts folder. SimHei tries simhei.ttf,
  // msyh.ttc and simsun.ttc in that order, so it has to pass over the FIFO and the folder. The
  // Japanese request reaches the fallback although Noto CJK is installed, so the other lookups do
  // not step in.
  EXPECT_TRUE(in_child([&] {
    setenv("WINDIR", windows.c_str(), 1);
    const auto provider = make_system_font_provider(kFallback, true);
    const auto song = provider(cjk_request("ABCDEF+SimSun", "Adobe-GB1"));
    const auto bold = provider(cjk_request("Unnamed", "Adobe-GB1", 700));
    const auto hei = provider(cjk_request("SimHei", "Adobe-GB1"));  // the FIFO first, then simsun.ttc
    // Without the bold collection there is no msyhbd.ttc link, and the bold answer is then left
    // unchecked.
    const bool bold_ok = !fs::exists(kNotoSansBold) || (bold && family_of(*bold).ends_with(" SC") && whole(bold->bytes) == read_bytes(kNotoSansBold));
    return song && family_of(*song).ends_with(" SC") && whole(song->bytes) == read_bytes(kNotoSans) && bold_ok &&
           hei && whole(hei->bytes) == read_bytes(kNotoSans) &&
           answered_by_fallback(provider(cjk_request("Mincho", "Adobe-Japan1")));  // no Japanese file listed
  }));
  // The folder still holds a usable simsun.ttc, so the fallback answer can come only from the
  // switch. A second child is needed because the first one's caches and environment must not carry
  // over.
  EXPECT_TRUE(in_child([&] {
    setenv("WINDIR", windows.c_str(), 1);
    setenv("LEAFMILL_SYSTEM_FONTS", "0", 1);
    const auto provider = make_system_font_provider(kFallback, true);
    return answered_by_fallback(provider(cjk_request("SimSun", "Adobe-GB1")));
  }));
  // Both children have been waited for by now. Removing the tree deletes the links themselves, not
  // the installed fonts they point to.
  fs::remove_all(windows);
}

TEST(SystemFonts, FontconfigFindsAFaceForEveryCollection) {
  if (!fs::exists(kNotoSans)) GTEST_SKIP() << "fonts-noto-cjk is not installed";
  EXPECT_TRUE(in_child([] {
    // Either variable could lead the provider to a Windows folder, so both are cleared before it
    // is made.
    unsetenv("WINDIR");
    unsetenv("SystemRoot");
    setenv("LEAFMILL_SYSTEM_FONTS", "00", 1);  // only "0" switches the lookup off
    const auto provider = make_system_font_provider(kFallback, true);
    // The loop asks only that something other than the fallback answers for these collections;
    // which face it is stays open.
    for (const char* collection : {"Adobe-Japan1", "Adobe-GB1", "Adobe-CNS1", "Adobe-Korea1"}) {
      const auto answer = provider(cjk_request("Unnamed", collection));
      if (!answer || answered_by_fallback(answer)) return false;
    }
    // Three requests still have to reach the fallback: a standard 14 font, a collection without a
    // script, and a CJK request to a provider made with false as its second argument.
    weft::FontRequest standard = cjk_request("Helvetica", "");
    standard.standard14 = true;
    return answered_by_fallback(provider(standard)) && answered_by_fallback(provider(cjk_request("X", "Adobe-Identity"))) &&
           answered_by_fallback(make_system_font_provider(kFallback, false)(cjk_request("X", "Adobe-GB1")));
  }));
}

// Where the interpreter's own Noto CJK files are installed, they answer without fontconfig, which
// reads its whole configuration first: here it is given one that lists no fonts at all. Song, Kai
// and FangSong names take the serif faces, as fontconfig is asked for; bold weights the bold files.
TEST(SystemFonts, TheInterpretersOwnCjkFacesAnswerBeforeFontconfig) {
  for (const char* file : {"NotoSansCJK-Regular.ttc", "NotoSansCJK-Bold.ttc", "NotoSerifCJK-Regular.ttc", "NotoSerifCJK-Bold.ttc"})
    if (!fs::exists(kNotoSans.parent_path() / file)) GTEST_SKIP() << "fonts-noto-cjk-extra is not installed";
  const fs::path config = fs::temp_directory_path() / ("no-fonts-" + std::to_string(::getpid()) + ".conf");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the child is forked.
  std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
  EXPECT_TRUE(in_child([&config] {
    unsetenv("WINDIR");
    unsetenv("SystemRoot");
    unsetenv("LEAFMILL_SYSTEM_FONTS");
    setenv("FONTCONFIG_FILE", config.c_str(), 1);
    const auto provider = make_system_font_provider(kFallback, true);
    // The four rows cover sans and serif, each in regular and bold. KaiTi with Adobe-Korea1 shows
    // that the serif style comes from the name while KR comes from the collection.
    const struct {
      const char* name;
      const char* collection;
      std::uint32_t weight;
      const char* family;
      const char* subfamily;
    } cases[] = {
        {"Ryumin-Light", "Adobe-Japan1", 400, "Noto Sans CJK JP", "Regular"},
        {"SimSun", "Adobe-GB1", 400, "Noto Serif CJK SC", "Regular"},
        {"MingLiU", "Adobe-CNS1", 700, "Noto Sans CJK TC", "Bold"},
        {"KaiTi", "Adobe-Korea1", 700, "Noto Serif CJK KR", "Bold"},
    };
    for (const auto& c : cases) {
      const auto answer = provider(cjk_request(c.name, c.collection, c.weight));
      // The fallback is ruled out first, since its bytes could not be opened as a face.
      if (!answer || answered_by_fallback(answer)) return false;
      const auto face = open_sfnt_face(answer->bytes, static_cast<std::uint32_t>(answer->face_index));
      // Each name as the first of its records.
      if (!face || !sfnt_name_text(*face, 1).starts_with(c.family) || !sfnt_name_text(*face, 2).starts_with(c.subfamily)) return false;
    }
    return true;
  }));
  fs::remove(config);
}

}  // namespace
}  // namespace leafmill::text
