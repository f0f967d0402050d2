// SPDX-License-Identifier: GPL-2.0-or-later
// What an operator or packager meets around the programs: the README's
// example blocks, the set-up's package sets, bash completion, the demo's
// last word, vulm's own options.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;

const std::string kSource = VULM_SOURCE_DIR;
const std::string kBinary = VULM_BINARY_DIR;

struct Output {
  int status;
  std::string text;  // standard output
};

// Runs a shell command; its standard error goes to err_file when given.
Output shell(const std::string& command, const std::string& err_file = "/dev/null") {
  Output out{-1, {}};
  std::FILE* p = popen((command + " 2>" + err_file).c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.text.append(buffer, n);
  int rc = pclose(p);
  out.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string sh_quoted(const std::string& s) {
  return "'" + s + "'";
}

// The sh blocks of the README and docs/*.md that follow a line
// "<!-- example -->".
std::vector<std::string> readme_examples() {
  std::vector<std::string> documents = {kSource + "/README.md"};
  for (const auto& entry : fs::directory_iterator(kSource + "/docs"))
    if (entry.path().extension() == ".md") documents.push_back(entry.path().string());
  std::sort(documents.begin() + 1, documents.end());
  std::vector<std::string> blocks;
  for (const std::string& document : documents) {
    std::vector<std::string> lines = lines_of(read_file(document));
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      if (lines[i] != "<!-- example -->" || lines[i + 1] != "```sh") continue;
      std::string block;
      for (size_t j = i + 2; j < lines.size() && lines[j] != "```"; ++j) block += lines[j] + "\n";
      blocks.push_back(block);
    }
  }
  return blocks;
}

// What the examples find at the top of a clone: its examples, and the
// programs in build/release.
void lay_out_clone(const TempDir& clone) {
  fs::copy(kSource + "/examples", clone.path() / "examples", fs::copy_options::recursive);
  fs::create_directories(clone.path() / "build");
  fs::create_directory_symlink(kBinary, clone.path() / "build" / "release");
}

// Every marked block runs as written from the top of a clone whose
// build/release holds the programs, and what it writes there is ignored by
// git. HOME is a scratch folder, so installs and drive state stay in it.
TEST(ReadmeExamples, EveryMarkedBlockRunsAndWritesOnlyIgnoredFiles) {
  std::vector<std::string> blocks = readme_examples();
  ASSERT_GE(blocks.size(), 4u);
  for (const std::string& block : blocks) {
    SCOPED_TRACE(block);
    TempDir clone;
    lay_out_clone(clone);
    fs::create_directories(clone.path() / "home");
    std::set<std::string> before;
    for (const auto& entry : fs::directory_iterator(clone.path()))
      before.insert(entry.path().filename().string());
    clone.write("example.sh", block);
    before.insert("example.sh");

    std::string err = clone.str() + "/stderr.txt";
    before.insert("stderr.txt");
    Output run =
        shell("cd " + sh_quoted(clone.str()) + " && HOME=" + sh_quoted(clone.str() + "/home") +
                  " timeout 120 bash -eo pipefail example.sh",
              err);
    EXPECT_EQ(run.status, 0) << run.text << read_file(err);
    EXPECT_EQ(run.text.find("status 1"), std::string::npos) << run.text;
    for (const auto& entry : fs::directory_iterator(clone.path())) {
      std::string name = entry.path().filename().string();
      if (before.count(name)) continue;
      EXPECT_EQ(
          shell("git -C " + sh_quoted(kSource) + " check-ignore -q --no-index " + name).status, 0)
          << name << " is not ignored by git";
    }
  }
}

TEST(ReadmeExamples, ScriptedKeysAndTheInstalledExampleDoWhatTheReadmeSays) {
  bool piped = false, installed = false;
  for (const std::string& block : readme_examples()) {
    if (block.find("printf 2y") != std::string::npos) {
      piped = true;
      TempDir clone;
      lay_out_clone(clone);
      clone.write("example.sh", block);
      Output run = shell("cd " + sh_quoted(clone.str()) + " && VULM_STATE=" +
                         sh_quoted(clone.str() + "/state") + " timeout 120 bash example.sh");
      EXPECT_EQ(run.text, "status 0\n");
    }
    if (block.find("cmake --install") != std::string::npos) installed = true;
  }
  EXPECT_TRUE(piped);
  EXPECT_TRUE(installed);
}

// The guide's rehearsal prints what the guide says it prints.
TEST(OperatorGuide, RehearsalOfTheQuerySaysWhatTheGuideSays) {
  bool found = false;
  for (const std::string& block : readme_examples()) {
    if (block.find("--query") == std::string::npos) continue;
    found = true;
    TempDir clone;
    lay_out_clone(clone);
    clone.write("example.sh", block);
    Output run = shell("cd " + sh_quoted(clone.str()) + " && timeout 120 bash example.sh");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(lines_of(run.text).at(0),
              "position 2: TALMERO drive, firmware 1.05; nothing was sent");
    std::string guide = read_file(kSource + "/docs/operator.md");
    EXPECT_NE(guide.find("`position 2: TALMERO drive, firmware 1.05; nothing was sent`"),
              std::string::npos);
  }
  EXPECT_TRUE(found);
}

std::set<std::string> package_set(const std::string& purpose, const std::string& arch = "") {
  std::string env = arch.empty() ? "" : "VULM_SETUP_ARCH=" + arch + " ";
  Output out = shell(env + kSource + "/scripts/setup.sh --list " + purpose);
  EXPECT_EQ(out.status, 0);
  std::set<std::string> packages;
  for (const std::string& line : lines_of(out.text)) {
    EXPECT_TRUE(std::regex_match(line, std::regex("[a-z0-9][a-z0-9.+-]*"))) << line;
    packages.insert(line);
  }
  return packages;
}

// The documents a reader follows: the README and every page in docs/.
std::vector<fs::path> documents() {
  std::vector<fs::path> out = {fs::path(kSource) / "README.md"};
  for (const auto& entry : fs::directory_iterator(kSource + "/docs"))
    if (entry.path().extension() == ".md") out.push_back(entry.path());
  std::sort(out.begin() + 1, out.end());
  return out;
}

// A document's lines outside its fenced code blocks, with code spans
// blanked: what Markdown shows as text, headings and links.
std::vector<std::string> prose_lines(const std::string& text) {
  std::vector<std::string> out;
  bool fenced = false;
  for (std::string line : lines_of(text)) {
    if (line.rfind("```", 0) == 0) {
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    bool span = false;
    for (char& c : line) {
      if (c == '`')
        span = !span;
      else if (span)
        c = ' ';
    }
    out.push_back(line);
  }
  return out;
}

// GitHub's anchor of a heading: lower case, spaces as hyphens, every other
// mark but - and _ dropped ("vulm.com on the virtual PC's CPU" gives
// "vulmcom-on-the-virtual-pcs-cpu").
std::string heading_anchor(const std::string& heading) {
  std::string anchor;
  for (unsigned char c : heading) {
    if (std::isalnum(c))
      anchor += static_cast<char>(std::tolower(c));
    else if (c == ' ')
      anchor += '-';
    else if (c == '-' || c == '_')
      anchor += static_cast<char>(c);
  }
  return anchor;
}

std::set<std::string> anchors_of(const fs::path& document) {
  std::set<std::string> anchors;
  bool fenced = false;
  for (const std::string& line : lines_of(read_file(document.string()))) {
    if (line.rfind("```", 0) == 0) fenced = !fenced;
    if (fenced || line.empty() || line[0] != '#') continue;
    size_t text = line.find_first_not_of('#');
    if (text == std::string::npos || line[text] != ' ') continue;
    std::string heading = line.substr(text + 1);
    heading.erase(std::remove(heading.begin(), heading.end(), '`'), heading.end());
    anchors.insert(heading_anchor(heading));
  }
  return anchors;
}

// Every link of the README and of docs/ that stays in the repository leads
// to a file that is there and, with an anchor, to one of its headings.
TEST(Documents, EveryLinkLeadsToAFileAndAHeadingThatExist) {
  const std::regex link(R"(\]\(([^)\s]+)\))");
  int links = 0, anchored = 0;
  for (const fs::path& document : documents()) {
    for (const std::string& line : prose_lines(read_file(document.string()))) {
      for (std::sregex_iterator it(line.begin(), line.end(), link), end; it != end; ++it) {
        std::string target = (*it)[1];
        if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) continue;
        SCOPED_TRACE(document.filename().string() + ": " + target);
        ++links;
        size_t hash = target.find('#');
        std::string file = target.substr(0, hash);
        fs::path path = file.empty() ? document : document.parent_path() / file;
        ASSERT_TRUE(fs::exists(path)) << path;
        if (hash == std::string::npos) continue;
        ++anchored;
        EXPECT_TRUE(anchors_of(path).count(target.substr(hash + 1)))
            << "no heading with this anchor in " << path.filename();
      }
    }
  }
  EXPECT_GE(links, 30);
  EXPECT_GE(anchored, 10);
}

// The fixture's own check: a link to a heading that is not there is found.
TEST(Documents, AnchorsAreGitHubs) {
  TempDir dir;
  dir.write("page.md",
            "# vulm.com on the virtual PC's CPU\n\n```sh\n# not a heading\n```\n"
            "## From Linux: `vulm-hw`\n");
  std::set<std::string> anchors = anchors_of(dir.path() / "page.md");
  EXPECT_EQ(anchors,
            (std::set<std::string>{"vulmcom-on-the-virtual-pcs-cpu", "from-linux-vulm-hw"}));
}

// The statuses a table of the operator's guide lists under a heading (its
// first column), with the text of each row.
std::map<int, std::string> guide_statuses(const std::string& heading) {
  std::map<int, std::string> rows;
  bool in_section = false;
  for (const std::string& line : lines_of(read_file(kSource + "/docs/operator.md"))) {
    if (line.rfind("#", 0) == 0) {
      in_section = line.substr(line.find(' ') + 1) == heading;
      continue;
    }
    std::smatch row;
    if (in_section && std::regex_match(line, row, std::regex(R"(\| (\d+) \|(.*))")))
      rows[std::stoi(row[1])] = row[2];
  }
  return rows;
}

// The statuses a --help text's "Exit status:" section lists.
std::set<int> help_statuses(const std::string& help) {
  std::set<int> statuses;
  std::string section = help.substr(help.find("Exit status:"));
  const std::regex status(R"((?:^|\n| |, )(\d+) )");
  for (std::sregex_iterator it(section.begin(), section.end(), status), end; it != end; ++it)
    statuses.insert(std::stoi((*it)[1]));
  return statuses;
}

// The guide's two tables of statuses list what each tool's --help lists:
// vulm-hw's (and VULM.COM's 255 beside them), vulm-mkboot's.
TEST(OperatorGuide, StatusTablesListWhatEachToolsHelpLists) {
  std::map<int, std::string> program = guide_statuses("What each status means");
  std::set<int> vulm_hw;
  for (const auto& [status, row] : program)
    if (row.find("`VULM.COM`") == std::string::npos) vulm_hw.insert(status);
  EXPECT_EQ(vulm_hw, help_statuses(shell(kBinary + "/vulm-hw --help").text));
  EXPECT_TRUE(program.count(255) && program[255].find("`VULM.COM`") != std::string::npos);

  std::set<int> mkboot;
  for (const auto& [status, row] : guide_statuses("vulm-mkboot's statuses")) mkboot.insert(status);
  std::string help = shell(kBinary + "/vulm-mkboot --help").text;
  EXPECT_EQ(mkboot, help_statuses(help)) << help;
  EXPECT_EQ(mkboot, (std::set<int>{0, 1, 2, 3, 74}));
}

// The packages an "apt-get install" line names, continued lines included.
std::set<std::string> install_line(const std::string& text) {
  size_t at = text.find("apt-get install ");
  if (at == std::string::npos) return {};
  std::string line;
  for (size_t i = at + 16; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (text[i] == '\n') break;
    line += text[i];
  }
  std::set<std::string> packages;
  std::istringstream words(line);
  for (std::string word; words >> word && word[0] != '#';) packages.insert(word);
  return packages;
}

// A package user's route to a medium is one apt-get line, the same in the
// guide and in vulm-mkboot --help: the boot set's own packages.
TEST(OperatorGuide, OneInstallLineForTheMediumsTools) {
  std::set<std::string> boot = package_set("boot");
  for (const std::string& p : package_set("demo")) boot.erase(p);
  ASSERT_TRUE(boot.count("grub-efi-amd64-bin"));
  std::string guide = read_file(kSource + "/docs/operator.md");
  std::string route = guide.substr(guide.find("## Route 2"));
  EXPECT_EQ(install_line(route), boot);
  EXPECT_EQ(install_line(shell(kBinary + "/vulm-mkboot --help").text), boot);
  EXPECT_LT(route.find("apt-get install"), route.find("setup.sh")) << "the package's route first";
}

// Each build folder the guide names (build/release/...) is one that a preset
// it names builds.
TEST(OperatorGuide, BuildFoldersComeWithTheirPresets) {
  std::string guide = read_file(kSource + "/docs/operator.md");
  const std::regex folder(R"(build/([a-z]+)/)");
  std::set<std::string> named;
  for (std::sregex_iterator it(guide.begin(), guide.end(), folder), end; it != end; ++it)
    named.insert((*it)[1]);
  EXPECT_TRUE(named.count("release") && named.count("dos"));
  for (const std::string& preset : named)
    EXPECT_NE(guide.find("cmake --preset " + preset + " && cmake --build --preset " + preset),
              std::string::npos)
        << "build/" << preset;
}

// The demo installs what building and running vulm needs, and no test tool.
TEST(SetUp, DemoSetHoldsNoTestOnlyTool) {
  std::set<std::string> demo = package_set("demo"), test = package_set("test", "amd64");
  EXPECT_TRUE(demo.count("cmake") && demo.count("g++") && demo.count("libncurses-dev"));
  for (const std::string& p : demo) EXPECT_TRUE(test.count(p)) << p << " only in the demo";
  for (const char* tool :
       {"libgtest-dev", "libgmock-dev", "libbenchmark-dev", "valgrind", "clang", "clang-format",
        "libclang-rt-14-dev", "tmux", "dosbox", "g++-multilib", "help2man", "python3", "kbd",
        "console-data", "dpkg-dev", "qemu-system-x86", "bochs", "nodejs", "npm"})
    EXPECT_FALSE(demo.count(tool)) << tool << " is a test tool";
  EXPECT_TRUE(test.count("libgtest-dev") && test.count("dosbox") && test.count("g++-multilib"));
}

TEST(SetUp, DosToolChainOnlyWhereTheArchitectureHasOne) {
  const struct {
    const char* arch;
    bool dos;
  } cases[] = {{"amd64", true}, {"i386", true}, {"arm64", false}, {"riscv64", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arch);
    std::set<std::string> test = package_set("test", c.arch);
    EXPECT_EQ(test.count("g++-multilib") == 1, c.dos);
    EXPECT_EQ(test.count("dosbox") == 1, c.dos);
    EXPECT_TRUE(test.count("libgtest-dev"));
  }
  Output skipped =
      shell("VULM_SETUP_ARCH=arm64 " + kSource + "/scripts/test-dos.sh", "/dev/stdout");
  EXPECT_EQ(skipped.status, 0);
  EXPECT_NE(skipped.text.find("test-dos: skipped: no DOS tool chain"), std::string::npos);
  EXPECT_NE(shell(kSource + "/scripts/setup.sh --list").status, 0);
  EXPECT_NE(shell(kSource + "/scripts/setup.sh everything").status, 0);
}

// Each set holds what its purpose uses and nothing of another's: the
// developer build (scripts/build.sh) no emulator or test tool, QEMU's no
// Bochs, Bochs's no QEMU; every set lies within the test set, and every
// stage of the test command needs only sets that exist.
TEST(SetUp, EachSetHoldsOnlyWhatItsPurposeUses) {
  std::set<std::string> demo = package_set("demo"), test = package_set("test", "amd64");
  const struct {
    const char* set;
    std::vector<std::string> has, lacks;
  } cases[] = {
      {"build",
       {"cmake", "g++", "libgtest-dev", "libgmock-dev", "libbenchmark-dev"},
       {"qemu-system-x86", "bochs", "dosbox", "nodejs", "npm", "valgrind", "lintian", "clang",
        "tmux", "g++-multilib"}},
      {"qemu", {"qemu-system-x86", "python3"}, {"bochs", "syslinux", "dosbox", "nodejs"}},
      {"bochs", {"bochs", "syslinux", "mtools", "dosfstools"}, {"qemu-system-x86", "dosbox"}},
      {"package", {"lintian", "dpkg-dev", "file", "help2man", "g++-multilib"}, {"qemu-system-x86"}},
      {"dosx", {"nodejs", "npm", "g++-multilib"}, {"dosbox", "bochs"}},
      {"memcheck", {"valgrind"}, {"qemu-system-x86", "lintian"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    std::set<std::string> packages = package_set(c.set, "amd64");
    for (const std::string& p : c.has) EXPECT_TRUE(packages.count(p)) << p;
    for (const std::string& p : c.lacks) EXPECT_FALSE(packages.count(p)) << p;
    for (const std::string& p : demo) EXPECT_TRUE(packages.count(p)) << p << " of the demo set";
  }

  Output stages = shell(kSource + "/scripts/test.sh --list");
  EXPECT_EQ(stages.status, 0);
  std::set<std::string> needed;
  std::regex line("  (\\S+) +needs (\\S+) +(.+)");
  for (const std::string& l : lines_of(stages.text)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    if (m[2] != "-") needed.insert(m[2]);
  }
  EXPECT_GE(needed.size(), 8u) << stages.text;
  for (const std::string& set : needed) {
    SCOPED_TRACE(set);
    for (const std::string& p : package_set(set, "amd64"))
      EXPECT_TRUE(test.count(p)) << p << " is not in the test set";
  }
}

// The words bash offers after a partial command line.
// A word left empty at the end is written as a trailing space.
std::set<std::string> completions(const std::string& words) {
  TempDir dir;
  std::string last_empty = !words.empty() && words.back() == ' ' ? " ''" : "";
  dir.write("complete.sh",
            "source " + sh_quoted(kSource + "/share/completions/vulm.bash") + "\nCOMP_WORDS=(" +
                words + last_empty + ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n" +
                "$(complete -p ${COMP_WORDS[0]} | sed 's/.*-F \\([^ ]*\\) .*/\\1/')\n" +
                "printf '%s\\n' \"${COMPREPLY[@]}\"\n");
  Output out = shell("cd " + sh_quoted(dir.str()) + " && bash complete.sh");
  std::set<std::string> words_offered;
  for (const std::string& line : lines_of(out.text)) words_offered.insert(line);
  return words_offered;
}

// The long options of a --help text's "Options:" section.
std::set<std::string> long_options(const std::string& help_command) {
  std::string text = shell(help_command).text;
  size_t start = text.find("\nOptions:\n");
  if (start == std::string::npos) return {};
  size_t end = text.find("\n\n", start + 1);
  std::string help = text.substr(start, end == std::string::npos ? end : end - start);
  std::set<std::string> options;
  std::regex option("(^|[ ,])(--[a-z][a-z-]+)");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
       it != std::sregex_iterator(); ++it)
    options.insert((*it)[2].str());
  return options;
}

// Completion offers every option each program's --help names.
TEST(BashCompletion, OffersEveryOptionOfTheHelp) {
  const struct {
    std::string help, words;
  } cases[] = {
      {kBinary + "/vulm --help", "vulm -"},
      {kBinary + "/vulm-pc --help", "vulm-pc -"},
      {kBinary + "/vulm-pc --help", "vulm-pc --keys 2 -"},
      {kBinary + "/vulm-hw --help", "vulm-hw -"},
      {kBinary + "/vulm-hw --help", "vulm-hw --channel primary -"},
      {kBinary + "/mkvrd --help", "mkvrd -"},
      {kBinary + "/mkvrd pack --help", "mkvrd pack image.bin -"},
      {kBinary + "/mkvrd unpack --help", "mkvrd unpack v106.vrd -"},
      {kBinary + "/vulm-mkboot --help", "vulm-mkboot -"},
      {kBinary + "/vulm-mkboot --help", "vulm-mkboot v106.vrd -o x.img -"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    std::set<std::string> options = long_options(c.help), offered = completions(c.words);
    EXPECT_FALSE(options.empty());
    for (const std::string& o : options) EXPECT_TRUE(offered.count(o)) << o;
  }
  EXPECT_EQ(completions("vulm-pc --clock "), (std::set<std::string>{"real", "virtual"}));
  EXPECT_EQ(completions("vulm-pc --tui -- v106 d"), (std::set<std::string>{"dbg"}));
  EXPECT_EQ(completions("mkvrd ch"), (std::set<std::string>{"check"}));
  EXPECT_EQ(completions("vulm-hw --channel t"), (std::set<std::string>{"tertiary"}));
  EXPECT_EQ(completions("vulm-hw --channel primary v106 d"), (std::set<std::string>{"dbg"}));
  EXPECT_EQ(completions("vulm-mkboot v106.vrd --medium "),
            (std::set<std::string>{"linux", "floppy", "cd", "usb"}));
}

// The demo's last line, from the status and the drive's record, for the ways
// a run can go (the flash itself: the input runs out at the done screen).
// The demo's own machine with a drive that programs its pages at once
// (VULM_DEMO_MACHINE): the same run without half a minute of progress bar.
TEST(Demo, SaysWhatTheRunDid) {
  const struct {
    const char* keys;
    int status;
    const char* line;
  } cases[] = {
      {"\\033", 0, "demo: declined: nothing was sent; the drive still holds 1.05"},
      {"2n", 0, "demo: declined: nothing was sent; the drive still holds 1.05"},
      {"2y\\n", 3, "demo: stopped by a key: the drive still holds 1.05"},
      {"2y", 125, "demo: flashed 1.06; then the input ran out at the done screen (status 125)"},
      {"2n", 0, "demo: declined: nothing was sent; the drive still holds 1.06"},
  };
  TempDir work;
  std::string demo_machine = read_file(kSource + "/examples/demo-machine.toml");
  size_t slow = demo_machine.find("page_program_us = 50000");
  ASSERT_NE(slow, std::string::npos);
  demo_machine.replace(slow, std::string("page_program_us = 50000").size(), "page_program_us = 0");
  work.write("fast-drive.toml", demo_machine);
  std::string machine = work.str() + "/fast-drive.toml";
  bool fresh = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Output run = shell("printf '" + std::string(c.keys) + "' | VULM_BUILD=" + sh_quoted(kBinary) +
                       " VULM_DEMO_DIR=" + sh_quoted(work.str()) +
                       " VULM_DEMO_MACHINE=" + sh_quoted(machine) + " timeout 200 " + kSource +
                       "/scripts/demo.sh" + (fresh ? " --fresh" : ""));
    fresh = false;
    EXPECT_EQ(run.status, c.status);
    std::vector<std::string> lines = lines_of(run.text);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.line);
    EXPECT_NE(run.text.find("the done screen waits for a key"), std::string::npos);
  }
}

// vulm's own options; a word starting with "--" is never a firmware name.
TEST(VulmOptions, VersionExampleAndUnknownOptions) {
  Output version = shell(kBinary + "/vulm --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.text, "vulm " VULM_VERSION "\n");
  Output example = shell(kBinary + "/vulm --example");
  EXPECT_EQ(example.status, 0);
  EXPECT_TRUE(fs::is_regular_file(lines_of(example.text).at(0) + "/v106.vrd")) << example.text;

  TempDir out;
  std::string err = out.str() + "/stderr.txt";
  Output unknown = shell("cd " + sh_quoted(out.str()) + " && " + kBinary + "/vulm --verbose", err);
  EXPECT_EQ(unknown.status, 64);
  EXPECT_EQ(unknown.text, "");
  EXPECT_EQ(read_file(err), "vulm: unknown option --verbose (vulm --help lists them)\n");
  Output help = shell(kBinary + "/vulm --help");
  EXPECT_NE(help.text.find("ends with 125"), std::string::npos);
  EXPECT_NE(help.text.find("(printf 2y; sleep 20; printf x) | vulm v106"), std::string::npos);
}

}  // namespace

namespace {

// A test command of fake stages on the runner of scripts/test.sh, with the
// set-up replaced: "elsewhere" cannot exist on this architecture,
// "unreachable" cannot be installed.
const char* const kFakeStages = R"(
stage_unavailable() { case " $* " in *" elsewhere "*) echo "no widget on this architecture" ;; esac; }
stage_setup() {
  case " $* " in *" unreachable "*) echo "setup: could not install widget: apt-get install widget"; return 1 ;; esac
}
stage early    -           bash -c 'echo "early: building"; echo "early: broke"; exit 3'
stage noted    -           bash -c 'source "$SOURCE/scripts/lib/common.sh"; note "noted: the reason"; echo noise; exit 1'
stage skipper  -           stage_skip "skipper: nothing to do"
stage foreign  elsewhere   touch ran-foreign
stage needy    unreachable touch ran-needy
stage stopper  -           bash -c '[ -z "$STOP" ] || { kill -INT "$RUNNER"; exit 130; }'
stage later    -           bash -c 'touch ran-later; echo "later: done"'
)";

Output run_fake_stages(const TempDir& dir, const std::string& arguments,
                       const std::string& environment = "") {
  dir.write("stages.sh", "set -uo pipefail\nsource \"$SOURCE/scripts/lib/stages.sh\"\n" +
                             std::string(kFakeStages) + "RUNNER=$$ run_stages " + arguments + "\n");
  return shell("cd " + sh_quoted(dir.str()) + " && SOURCE=" + sh_quoted(kSource) +
               " VULM_TEST_LOGS=logs " + environment + " timeout 60 bash stages.sh");
}

bool has_line(const std::string& text, const std::string& pattern) {
  for (const std::string& line : lines_of(text))
    if (std::regex_match(line, std::regex(pattern))) return true;
  return false;
}

// A failing first stage lets every later one run; the summary names each
// stage with its verdict and the reason, and the command fails.
TEST(TestCommand, EveryStageRunsAfterAFailureAndTheSummaryNamesEach) {
  TempDir dir;
  Output run = run_fake_stages(dir, "");
  EXPECT_EQ(run.status, 1) << run.text;
  const char* const summary[] = {
      "==== test: summary: 2 passed, 3 failed, 2 skipped in [0-9]+m[0-9]{2}s",
      "  failed +early +[0-9]+m[0-9]{2}s  status 3: early: broke",
      "  failed +noted +[0-9]+m[0-9]{2}s  status 1: noted: the reason",
      "  skipped +skipper +[0-9]+m[0-9]{2}s  skipper: nothing to do",
      "  skipped +foreign +[0-9]+m[0-9]{2}s  no widget on this architecture",
      "  failed +needy +[0-9]+m[0-9]{2}s  its packages could not be installed: "
      "setup: could not install widget: apt-get install widget",
      "  passed +stopper +[0-9]+m[0-9]{2}s",
      "  passed +later +[0-9]+m[0-9]{2}s",
      "test: FAILED: early noted needy \\(logs in logs/\\)",
  };
  for (const char* line : summary)
    EXPECT_TRUE(has_line(run.text, line)) << line << "\n" << run.text;
  EXPECT_TRUE(fs::exists(dir.path() / "ran-later"));
  EXPECT_FALSE(fs::exists(dir.path() / "ran-foreign"));
  EXPECT_FALSE(fs::exists(dir.path() / "ran-needy"));
  EXPECT_NE(dir.read("logs/early.log").find("early: building\nearly: broke\n"), std::string::npos);
}

// Stages named on the command line run alone, in the order of their lines;
// a name that is no stage runs nothing.
TEST(TestCommand, NamedStagesRunInTheirOrderAndAllPassing) {
  TempDir dir;
  Output run = run_fake_stages(dir, "later skipper");
  EXPECT_EQ(run.status, 0) << run.text;
  std::vector<std::string> lines = lines_of(run.text);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines[lines.size() - 3], std::regex("  skipped +skipper .*")))
      << run.text;
  EXPECT_TRUE(std::regex_match(lines[lines.size() - 2], std::regex("  passed +later .*")));
  EXPECT_EQ(lines.back(), "test: every stage passed or was skipped (logs in logs/)");

  Output unknown = run_fake_stages(dir, "early nonsense");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_FALSE(has_line(unknown.text, "==== test: .*early.*")) << unknown.text;
}

// Ctrl-C during a stage ends the command there: the summary shows what ran
// and what did not.
TEST(TestCommand, AnInterruptStopsAtTheStageAndSaysWhatDidNotRun) {
  TempDir dir;
  Output run = run_fake_stages(dir, "skipper stopper later", "STOP=1");
  EXPECT_EQ(run.status, 130) << run.text;
  EXPECT_TRUE(has_line(run.text,
                       "==== test: summary: 0 passed, 0 failed, 1 skipped, 1 "
                       "interrupted, 1 not run in .*"))
      << run.text;
  EXPECT_TRUE(has_line(run.text, "  interrupted +stopper +[0-9]+m[0-9]{2}s")) << run.text;
  EXPECT_TRUE(has_line(run.text, "  not run +later")) << run.text;
  EXPECT_FALSE(fs::exists(dir.path() / "ran-later"));
}

}  // namespace
