#pragma once
// Golden files: every NAME.html in a folder is turned into a dump by the
// test and compared with NAME.dump beside it. TARVO_REBASELINE=1 rewrites
// the dumps instead; review their diff before committing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

inline std::string read_test_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The NAME.html pages of a folder, in name order: one test case each, so a
// broken page names itself.
inline std::vector<std::filesystem::path> golden_pages(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> pages;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".html") pages.push_back(entry.path());
  std::sort(pages.begin(), pages.end());
  return pages;
}

// The case name of a page: its name with every character GoogleTest does
// not take in a name made "_".
inline std::string golden_case_name(const testing::TestParamInfo<std::filesystem::path>& info) {
  std::string name = info.param.stem().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// Compares the page's dump with NAME.dump beside it (or rewrites it).
inline void check_golden_page(const std::filesystem::path& page,
                              const std::function<std::string(const std::string& html,
                                                              const std::filesystem::path& page)>& dump) {
  const char* rebase = std::getenv("TARVO_REBASELINE");
  bool rebaseline = rebase && std::string(rebase) == "1";
  std::string got = dump(read_test_file(page), page);
  std::filesystem::path expected_path = page;
  expected_path.replace_extension(".dump");
  if (rebaseline) {
    std::ofstream(expected_path, std::ios::binary) << got;
    return;
  }
  EXPECT_TRUE(std::filesystem::exists(expected_path)) << expected_path << " is missing; run with TARVO_REBASELINE=1";
  EXPECT_EQ(got, read_test_file(expected_path))
      << "page " << page.filename() << " (TARVO_REBASELINE=1 rewrites the dumps)";
}
