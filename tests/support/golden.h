#pragma once
// Golden files: every NAME.html in a folder is turned into a dump by the
// test and compared with NAME.dump beside it. TARVO_REBASELINE=1 rewrites
// the dumps instead; review their diff before committing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

inline std::string read_test_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Returns how many pages were checked.
inline int check_golden_pages(const std::filesystem::path& dir,
                              const std::function<std::string(const std::string& html,
                                                              const std::filesystem::path& page)>& dump) {
  const char* rebase = std::getenv("TARVO_REBASELINE");
  bool rebaseline = rebase && std::string(rebase) == "1";
  int pages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".html") continue;
    ++pages;
    std::string got = dump(read_test_file(entry.path()), entry.path());
    std::filesystem::path expected_path = entry.path();
    expected_path.replace_extension(".dump");
    if (rebaseline) {
      std::ofstream(expected_path, std::ios::binary) << got;
      continue;
    }
    EXPECT_TRUE(std::filesystem::exists(expected_path)) << expected_path << " is missing; run with TARVO_REBASELINE=1";
    EXPECT_EQ(got, read_test_file(expected_path))
        << "page " << entry.path().filename() << " (TARVO_REBASELINE=1 rewrites the dumps)";
  }
  return pages;
}
