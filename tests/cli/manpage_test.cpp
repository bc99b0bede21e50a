// velmora-cli(1) against the program's own --help: every option the
// parser knows is described on the page, with the same default and range,
// so that the two cannot drift apart again.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace {

std::string Help(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((std::string(VELMORA_CLI) + " " + command + " --help")
                           .c_str(),
                       "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The page as plain text: roff's escaped minus signs and font changes
// removed.
std::string PlainPage() {
  std::ifstream in(VELMORA_MAN_CLI);
  std::ostringstream s;
  s << in.rdbuf();
  std::string page = s.str();
  page = std::regex_replace(page, std::regex(R"(\\-)"), "-");
  page = std::regex_replace(page, std::regex(R"(\\f[BIRP])"), "");
  return page;
}

// Long option name -> its entry in --help (the option's line and the
// description under it).
std::map<std::string, std::string> HelpOptions(const std::string& help) {
  std::map<std::string, std::string> options;
  std::istringstream in(help);
  std::string line, current;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, std::regex(R"(^  (?:-\w,)?(--[a-z][a-z-]*))"))) {
      current = m[1];
      options[current] = line;
    } else if (!current.empty() && line.rfind("      ", 0) == 0) {
      options[current] += " " + line;
    } else {
      current.clear();
    }
  }
  return options;
}

// The page's paragraph (.TP entry) that names `option` in its first line.
std::string Entry(const std::string& page, const std::string& option) {
  std::size_t at = 0;
  while ((at = page.find(".TP\n", at)) != std::string::npos) {
    at += 4;
    const std::size_t lineEnd = page.find('\n', at);
    const std::string head = page.substr(at, lineEnd - at);
    const std::regex name("(^|[^a-z-])" + option + "([^a-z-]|$)");
    if (std::regex_search(head, name)) {
      const std::size_t next = page.find("\n.", lineEnd);
      return page.substr(at, next - at);
    }
  }
  return {};
}

TEST(ManPage, DescribesEveryOptionWithHelpsDefaultAndRange) {
  const std::string page = PlainPage();
  ASSERT_FALSE(page.empty()) << VELMORA_MAN_CLI;
  for (const char* command : {"inpaint", "seed"}) {
    const auto options = HelpOptions(Help(command));
    ASSERT_GT(options.size(), 10u) << command;
    for (const auto& [option, help] : options) {
      SCOPED_TRACE(std::string(command) + " " + option);
      if (option == "--help") continue;
      const std::string entry = Entry(page, option);
      ASSERT_FALSE(entry.empty()) << "not on the page";
      std::smatch m;
      // A range "[a - b]" is written "a to b".
      if (std::regex_search(help, m, std::regex(R"(\[(\d+) - (\d+)\])"))) {
        EXPECT_NE(entry.find(m[1].str() + " to " + m[2].str()), std::string::npos)
            << entry;
      }
      // The default after "=" (the number of cores for --jobs is this
      // machine's, and the page says so in words).
      if (option != "--jobs" &&
          std::regex_search(help, m, std::regex(R"(=(\S+))"))) {
        EXPECT_NE(entry.find("default " + m[1].str()), std::string::npos)
            << "default " << m[1] << " in: " << entry;
      }
      // A switch's default in words.
      if (std::regex_search(help, m, std::regex(R"(default (on|off))"))) {
        EXPECT_NE(entry.find("default " + m[1].str()), std::string::npos)
            << entry;
      }
    }
  }
}

}  // namespace
