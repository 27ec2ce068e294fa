// The README's examples of kivpkg run as shown: the example's writers run here as
// scripts/run-example.sh runs them, each example's command is taken from the README, and what it
// prints (standard output, then standard error) and its exit status must be the README's.

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"

namespace kiv_package {
namespace {

using testing::ProgramOutcome;

const std::string kBin = KIV_BINARY_DIR;

// One example of the README: its command's words, what it prints and its exit status.
struct ReadmeExample {
  std::vector<std::string> words;
  std::string shown;
  int status = 0;
};

constexpr std::string_view kIndent = "    ";
constexpr std::string_view kPrompt = "    $ ";

// The example whose command starts with `command`: the command runs on over lines ending in a
// backslash; what it prints is the indented lines after it, up to the next prompt or the end of
// the block; a following `$ echo $?` gives the exit status.
ReadmeExample readme_example(const std::string& readme, std::string_view command) {
  ReadmeExample example;
  std::size_t at = readme.find(std::string(kPrompt) + std::string(command));
  if (at == std::string::npos) return example;
  at += kPrompt.size();
  std::string line;
  const auto next_line = [&] {
    const std::size_t end = readme.find('\n', at);
    line = readme.substr(at, end - at);
    at = end == std::string::npos ? readme.size() : end + 1;
  };
  std::string joined;
  for (next_line(); line.ends_with('\\'); next_line()) joined += line.substr(0, line.size() - 1);
  joined += line;
  std::istringstream words(joined);
  for (std::string word; words >> word;) example.words.push_back(word);

  std::string pending_blank;
  while (at < readme.size()) {
    next_line();
    if (line.starts_with(kPrompt)) {
      if (line == std::string(kPrompt) + "echo $?") {
        next_line();
        example.status = std::stoi(line.substr(kIndent.size()));
      }
      break;
    }
    if (line.empty()) {
      pending_blank += '\n';
      continue;
    }
    if (!line.starts_with(kIndent)) break;
    example.shown += pending_blank + line.substr(kIndent.size()) + '\n';
    pending_blank.clear();
  }
  return example;
}

class KivpkgReadme : public testing::ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    readme_ = testing::read_file(KIV_SOURCE_DIR "/README.md");
    const std::string package = path("examples/example.kivpkg");
    std::filesystem::create_directories(path("examples"));
    ASSERT_EQ(run(kBin + "/write_example", {package}).status, 0);
    ASSERT_EQ(run(kBin + "/write_example", {"--grown", path("examples/example-grown.kivpkg")}).status, 0);
    const struct {
      std::string name;
      std::vector<std::string> variant;
    } runs[] = {{"example.profile", {}},      {"example-1b.profile", {"1"}},
                {"example-1c.profile", {"2"}}, {"example-2.profile", {"3", "conv1", "20"}},
                {"example-2b.profile", {"4", "conv1", "20"}}, {"example-2c.profile", {"5", "conv1", "20"}}};
    for (const auto& r : runs) {
      std::vector<std::string> args{package, path("examples/" + r.name)};
      args.insert(args.end(), r.variant.begin(), r.variant.end());
      ASSERT_EQ(run(kBin + "/write_example_profile", args).status, 0) << r.name;
    }
    ASSERT_EQ(run(kBin + "/write_example_memory", {package, path("examples/example.memory")}).status, 0);
  }
  ProgramOutcome run(const std::string& program, const std::vector<std::string>& args) {
    return testing::run_program(program, args, dir_);
  }
  // Runs the README's example as written.
  void expect_as_shown(std::string_view command) {
    SCOPED_TRACE(command);
    const ReadmeExample example = readme_example(readme_, command);
    ASSERT_GE(example.words.size(), 2u);
    ASSERT_EQ(example.words[0], "build/kivpkg");
    ASSERT_NE(example.shown, "");
    // The example's files lie in the scratch folder: paths into examples/ are taken there.
    std::vector<std::string> args;
    for (auto word = example.words.begin() + 1; word != example.words.end(); ++word) {
      args.push_back(word->starts_with("examples/") ? path(*word) : *word);
    }
    const ProgramOutcome r = run(kBin + "/kivpkg", args);
    EXPECT_EQ(r.status, example.status) << r.err;
    EXPECT_EQ(r.out + r.err, example.shown);
  }

  std::string readme_;
};

TEST_F(KivpkgReadme, ProfileRunsAsShown) {
  expect_as_shown("build/kivpkg profile examples/example.kivpkg examples/example.profile --clock-mhz 1330");
}

TEST_F(KivpkgReadme, ComparisonRunsAsShown) {
  expect_as_shown("build/kivpkg profile examples/example.kivpkg examples/example-2.profile");
}

TEST_F(KivpkgReadme, TriageRunsAsShown) {
  expect_as_shown("build/kivpkg triage examples/example.kivpkg --memory examples/example.memory");
}

TEST_F(KivpkgReadme, SymbolizeRunsAsShown) {
  expect_as_shown("build/kivpkg symbolize --tile 0 examples/example.kivpkg");
}

TEST_F(KivpkgReadme, SizeRunsAsShown) {
  expect_as_shown("build/kivpkg size examples/example.kivpkg");
}

TEST_F(KivpkgReadme, SizeAgainstABaselineRunsAsShown) {
  expect_as_shown("build/kivpkg size examples/example-grown.kivpkg --baseline");
}

// The repair loop runs through a shell, as a reader would paste it, in the scratch folder: its
// errors name the broken package as shown, and what it builds validates.
TEST_F(KivpkgReadme, RepairOfTheBrokenPackageRunsAsShown) {
  ASSERT_EQ(run(kBin + "/write_example", {"--broken", path("examples/broken.kivpkg")}).status, 0);
  const ReadmeExample repair = readme_example(readme_, "build/kivpkg dump --json --with-data --no-validate");
  ASSERT_FALSE(repair.words.empty());
  std::string command = "cd '" + dir_.string() + "' &&";
  for (const std::string& word : repair.words) command += " " + (word == "build/kivpkg" ? kBin + "/kivpkg" : word);
  const ProgramOutcome r = run("/bin/sh", {"-c", command});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, repair.shown);

  const ReadmeExample check = readme_example(readme_, "build/kivpkg validate fixed.kivpkg");
  ASSERT_EQ(check.words.size(), 3u);
  const ProgramOutcome valid = run("/bin/sh", {"-c", command.substr(0, command.find("&&") + 2) + " " + kBin +
                                                         "/kivpkg validate fixed.kivpkg"});
  EXPECT_EQ(valid.status, 0);
  EXPECT_EQ(valid.out + valid.err, check.shown);
}

// Every command of the README's command list runs, in order, in a copy of the examples: each
// command's files are the ones the commands before it wrote.
TEST_F(KivpkgReadme, EveryCommandOfTheListRuns) {
  ASSERT_EQ(run(kBin + "/write_example", {"--broken", path("examples/broken.kivpkg")}).status, 0);
  const std::size_t heading = readme_.find("\n## The commands\n");
  ASSERT_NE(heading, std::string::npos);
  std::size_t at = readme_.find("\n    build/kivpkg ", heading);
  ASSERT_NE(at, std::string::npos);
  std::size_t commands = 0;
  for (++at; readme_.compare(at, 17, "    build/kivpkg ") == 0; ++commands) {
    const std::size_t end = readme_.find('\n', at);
    const std::string line = readme_.substr(at, end - at);
    at = end + 1;
    SCOPED_TRACE(line);
    // A comment that starts "exit 1:" says the command finds what it looks for, as it should.
    const std::size_t comment = line.find(" #");
    const int status = comment != std::string::npos && line.find("# exit 1:", comment) == comment + 1 ? 1 : 0;
    std::istringstream words(line.substr(0, comment));
    std::vector<std::string> args;
    for (std::string word; words >> word;) args.push_back(word);
    args.erase(args.begin());
    // The commands run in the repository's top folder: its file names are taken in the scratch
    // folder (a file has a dot, the folders are these two), NAME=FILE's FILE too.
    for (std::string& arg : args) {
      const std::size_t equals = arg.find('=') == std::string::npos ? 0 : arg.find('=') + 1;
      const std::string name = arg.substr(equals);
      if (name.find('.') != std::string::npos || name == "examples" || name == "memory") {
        arg = arg.substr(0, equals) + path(name);
      }
    }
    const ProgramOutcome r = run(kBin + "/kivpkg", args);
    EXPECT_EQ(r.status, status) << r.err;
  }
  // The list as the README has it today, so that a block cut short is not taken for a pass.
  EXPECT_GE(commands, 13u);
}

}  // namespace
}  // namespace kiv_package
