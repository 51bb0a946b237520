// tpy's option removal and search directories.
#include <gtest/gtest.h>

#include "py/tpy_main.h"

namespace tessaran {
namespace {

TEST(TpyArgs, OptionRemoval) {
  using Args = std::vector<std::string>;
  struct Case {
    Args in;
    bool ok;
    bool stress, docstrings;
    std::optional<std::string> out;
    Args rest;
  };
  std::vector<Case> cases = {
      {{}, false, false, false, {}, {}},
      {{"--stress"}, false, false, false, {}, {}},
      {{"--compile", "o.tbc"}, false, false, false, {}, {}},
      {{"f.py", "--compile"}, false, false, false, {}, {}},
      {{"--compile", "--stress", "f.py"}, false, false, false, {}, {}},
      {{"f.py"}, true, false, false, {}, {"f.py"}},
      {{"f.py", "--stress", "a", "--stress"}, true, true, false, {}, {"f.py", "a"}},
      {{"--docstrings", "--compile", "o", "f.py", "--compile", "x"}, true, false, true, "o",
       {"f.py", "--compile", "x"}},
      {{"--stress=1", "f.py"}, true, false, false, {}, {"--stress=1", "f.py"}},
      {{"--compile", "--docstrings", "f.py"}, false, false, false, {}, {}},
  };
  for (const auto& c : cases) {
    auto got = parse_tpy_args(c.in);
    ASSERT_EQ(got.has_value(), c.ok) << ::testing::PrintToString(c.in);
    if (!got) continue;
    EXPECT_EQ(got->stress, c.stress);
    EXPECT_EQ(got->docstrings, c.docstrings);
    EXPECT_EQ(got->compile_output, c.out);
    EXPECT_EQ(got->arguments, c.rest);
  }
}

TEST(TpyArgs, SearchDirectories) {
  using Dirs = std::vector<std::filesystem::path>;
  EXPECT_EQ(tpy_search_dirs("f.py", std::nullopt), Dirs{""});
  EXPECT_EQ(tpy_search_dirs("lib/f.py", std::nullopt), Dirs{"lib"});
  EXPECT_EQ(tpy_search_dirs("/", std::nullopt), Dirs{"."});
  EXPECT_EQ(tpy_search_dirs("lib/f.py", std::string("a::b:")), (Dirs{"lib", "a", "b"}));
  EXPECT_EQ(tpy_search_dirs("f.py", std::string("")), Dirs{""});
}

}  // namespace
}  // namespace tessaran
