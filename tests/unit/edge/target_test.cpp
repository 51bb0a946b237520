// Absolute-form targets and the text test of a path.
#include "edge/target.h"

#include <gtest/gtest.h>

namespace tessaran {
namespace {

TEST(Target, PercentDecodingKeepsBrokenEscapes) {
  EXPECT_EQ(percent_decode_path("/a%2Fb%2e%2E"), "/a/b..");
  EXPECT_EQ(percent_decode_path("/%C3%A9"), "/\xC3\xA9");
  EXPECT_EQ(percent_decode_path("/100%"), "/100%");
  EXPECT_EQ(percent_decode_path("/%4"), "/%4");
  EXPECT_EQ(percent_decode_path("/%zz%41"), "/%zzA");
  EXPECT_EQ(percent_decode_path("/%00"), std::string("/\0", 2));
}

TEST(Target, OnlyUtf8PathsAreText) {
  struct Case {
    std::string_view target;
    bool text;
  };
  const Case cases[] = {
      {"/", true},
      {"/caf%C3%A9/x?q=%FF", true},         // the query is not decoded here
      {"/caf\xC3\xA9", true},               // raw UTF-8 passes
      {"/%C0%AE%C0%AE/etc", false},         // overlong "."
      {"/\xC0\xAE\xC0\xAE/etc", false},
      {"/x%F0", false},                     // cut short
      {"/x\xF0", false},
      {"/%ED%A0%80", false},                // a surrogate
      {"/%F4%90%80%80", false},             // past U+10FFFF
      {"/ok?q=\xFF", false},                // raw bytes anywhere in the target
      {"/%E2%82%AC", true},
  };
  for (const auto& c : cases) EXPECT_EQ(target_is_text(c.target), c.text) << c.target;
}

TEST(Target, AbsoluteForm) {
  struct Case {
    std::string_view target;
    bool absolute, bad;
    std::string_view authority, origin;
  };
  const Case cases[] = {
      {"/index.html", false, false, "", ""},
      {"*", false, false, "", ""},
      {"x:443", false, false, "", ""},  // CONNECT's authority form
      {"http://h/index.html", true, false, "h", "/index.html"},
      {"HTTPS://h:8443/a?b=c", true, false, "h:8443", "/a?b=c"},
      {"http://h", true, false, "h", "/"},
      {"http://h?x", true, false, "h", "/?x"},
      {"http://h/.git/config", true, false, "h", "/.git/config"},
      {"http://u@h/", true, true, "", ""},
      {"ftp://h/", true, true, "", ""},
      {"http:///a", true, true, "", ""},
      {"http://h#frag", true, true, "", ""},
  };
  for (const auto& c : cases) {
    TargetForm f = read_target_form(c.target);
    EXPECT_EQ(f.absolute, c.absolute) << c.target;
    EXPECT_EQ(f.bad, c.bad) << c.target;
    if (c.absolute && !c.bad) {
      EXPECT_EQ(f.authority, c.authority) << c.target;
      EXPECT_EQ(f.origin, c.origin) << c.target;
    }
  }
}

}  // namespace
}  // namespace tessaran
