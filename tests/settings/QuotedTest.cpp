#include "settings/Quoted.h"

#include <gtest/gtest.h>

#include <string>

namespace settings {
namespace {

TEST(Quoted, CutsALongValueBetweenCharactersAndSaysHowMuchWasLeftOut) {
  struct Case {
    std::string value;
    std::string quoted;
  };
  const std::string e64(kLongestQuotedBytes, 'e');
  const Case cases[] = {
      {"", "\"\""},
      {"DL0ABC", "\"DL0ABC\""},
      {e64, "\"" + e64 + "\""},
      {e64 + "e", "\"" + e64 + "…\" (1 more bytes)"},
      {std::string(100000, '9'), "\"" + std::string(kLongestQuotedBytes, '9') + "…\" (99936 more bytes)"},
      // "ü" is two bytes, the 64th and 65th: the character goes whole.
      {std::string(63, 'e') + "\u00fc", "\"" + std::string(63, 'e') + "…\" (2 more bytes)"},
      {std::string(62, 'e') + "\u00fc" + "e", "\"" + std::string(62, 'e') + "\u00fc…\" (1 more bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Quoted(c.value), c.quoted) << c.value.size() << " bytes";
  EXPECT_EQ(Shortened("1201"), "1201");
  EXPECT_EQ(Shortened(std::string(100000, '9')), std::string(kLongestQuotedBytes, '9') + "… (99936 more bytes)");
}

}  // namespace
}  // namespace settings
