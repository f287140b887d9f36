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
  const std::size_t n = kLongestQuotedBytes;
  const std::string whole(n, 'e');
  const std::string cut = "… (" + std::to_string(100000 - n) + " more bytes)";
  const Case cases[] = {
      {"", "\"\""},
      {"DL0ABC", "\"DL0ABC\""},
      {whole, "\"" + whole + "\""},
      {whole + "e", "\"" + whole + "…\" (1 more bytes)"},
      {std::string(100000, '9'), "\"" + std::string(n, '9') + "…\" (" + std::to_string(100000 - n) + " more bytes)"},
      // "ü" is two bytes: where the cut falls between them, the character goes whole.
      {std::string(n - 1, 'e') + "\u00fc", "\"" + std::string(n - 1, 'e') + "…\" (2 more bytes)"},
      {std::string(n - 2, 'e') + "\u00fc" + "e", "\"" + std::string(n - 2, 'e') + "\u00fc…\" (1 more bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Quoted(c.value), c.quoted) << c.value.size() << " bytes";
  EXPECT_EQ(Shortened("1201"), "1201");
  EXPECT_EQ(Shortened(std::string(100000, '9')), std::string(n, '9') + cut);
}

}  // namespace
}  // namespace settings
