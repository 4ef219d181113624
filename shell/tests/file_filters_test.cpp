/*
 * Checks how a page's dialog filters become Windows pattern strings, going through filters_arg and
 * then windows_filters as one chain.
 */
#include "file_filters.h"

#include <gtest/gtest.h>

#include <ostream>

#include <nlohmann/json.hpp>

namespace mivora::shell {

// GoogleTest finds this by argument-dependent lookup, so it has to sit in the type's own
// namespace, outside the unnamed one.
void PrintTo(const WindowsFilter& f, std::ostream* os) { *os << '{' << f.name << ", " << f.patterns << '}'; }

namespace {

// Case is kept, "*" becomes "*.*", and "a;b" is dropped because a semicolon separates patterns. A
// filter left without extensions stays, with an empty pattern.
TEST(FileFilters, WindowsPatterns) {
  struct Case {
    const char* filters;  // the page's `filters` argument
    std::vector<WindowsFilter> expected;
  } cases[] = {
      {R"([{"name": "Video", "extensions": ["mp4", "mkv", "avi", "mov", "flv", "wmv"]}])",
       {{"Video", "*.mp4;*.mkv;*.avi;*.mov;*.flv;*.wmv"}}},
      {R"([{"name": "Video", "extensions": ["MP4", "Mov"]}, {"name": "All files", "extensions": ["*"]}])",
       {{"Video", "*.MP4;*.Mov"}, {"All files", "*.*"}}},
      {R"([{"name": "Archives", "extensions": ["tar.gz"]}])", {{"Archives", "*.tar.gz"}}},
      {R"([{"name": "Odd", "extensions": ["a;b", "mp4"]}])", {{"Odd", "*.mp4"}}},
      {R"([{"name": "None", "extensions": []}])", {{"None", ""}}},
      {R"([])", {}},
  };
  for (const auto& c : cases) {
    const auto args = nlohmann::json{{"filters", nlohmann::json::parse(c.filters)}};
    EXPECT_EQ(windows_filters(filters_arg(args, "dialog:open")), c.expected) << c.filters;
  }
}

}  // namespace
}  // namespace mivora::shell
