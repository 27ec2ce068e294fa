/*
 * Finds an installed browser, runs it headless on a page and hands back its standard output as
 * text for string searches. page_dom derives a profile directory and a file address from the
 * page's path, and run_browser starts the process, waits for it and reads the captured output. The
 * remaining helpers work on plain strings with no HTML parser, so they match exact spelling.
 * with_probe has to be applied before the page is written and loaded, the others to the result.
 */
#include "support/browser_page.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/run_program.hpp"

extern char** environ;

namespace kiv_package::testing {

namespace fs = std::filesystem;

std::string find_browser() {
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser",
                                "/usr/bin/google-chrome", "/usr/bin/google-chrome-stable"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

std::string run_browser(const std::string& browser, const fs::path& profile,
                        const std::vector<std::string>& extra, const std::string& url) {
  std::vector<std::string> args{browser,
                                "--headless",
                                "--no-sandbox",
                                "--disable-gpu",
                                "--disable-quic",
                                "--no-first-run",
                                "--disable-background-networking",
                                "--disable-component-update",
                                "--disable-sync",
                                "--user-data-dir=" + profile.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  // Output goes beside the profile directory, not inside it: profile /t/p gives /t/p.out. Runs
  // sharing a profile path share this file, and O_TRUNC drops what an earlier run left.
  const fs::path out = profile.string() + ".out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  // These pointers refer to the strings in args, so args must not change from here until the
  // spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {};
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Read only after the wait, when the browser has finished writing.
  return read_file(out);
}

std::string page_dom(const std::string& browser, const fs::path& page, const std::string& fragment) {
  const fs::path profile = page.parent_path() / ("profile-" + page.stem().string());
  return run_browser(browser, profile, {"--virtual-time-budget=3000", "--dump-dom"},
                     "file://" + page.string() + fragment);
}

std::string with_probe(const std::string& html, const std::string& script) {
  const std::string probe = "<script>\n" + script + "\n</script>\n";
  std::string out = html;
  // The last closing body tag is used, so the probe follows scripts earlier in the body. Without
  // such a tag, insert throws std::out_of_range.
  out.insert(out.rfind("</body>"), probe);
  return out;
}

std::string html_tag(const std::string& dom) {
  const std::size_t start = dom.find("<html");
  // The closing > is left out of the result.
  return start == std::string::npos ? std::string() : dom.substr(start, dom.find('>', start) - start);
}

std::string element(const std::string& dom, const std::string& id, const std::string& closing) {
  // The result begins at the id attribute, not at the tag's <, and stops before the closing text,
  // or runs to the end if there is none.
  const std::size_t start = dom.find("id=\"" + id + "\"");
  if (start == std::string::npos) return {};
  const std::size_t end = dom.find(closing, start);
  return dom.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // Advancing by one counts overlapping matches: "aa" occurs twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string html_escaped(const std::string& text) {
  std::string out;
  // One pass over the input means the ampersands written here are not escaped again. Quotes stay
  // as they are.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace kiv_package::testing
