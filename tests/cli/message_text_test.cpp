// User text in messages: every byte a terminal would act on is escaped,
// characters are kept, long text is cut with its length.
#include "message_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(MessageText, ControlBytesEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"red\x1B[31m", "red\\x1B[31m"},
      {"c\0z"s, "c\\0z"},
      {"a\tb\r\n", "a\\tb\\r\\n"},
      {"del\x7F", "del\\x7F"},
      {"csi\xC2\x9B"
       "31m",
       "csi\\xC2\\x9B31m"},
      {"\xC2\xA0nbsp \xC3\xA9t\xC3\xA9", "\xC2\xA0nbsp \xC3\xA9t\xC3\xA9"},
      {"bad\xFF", "bad\\xFF"},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(kavor::cli::printable(text), want) << want;
  EXPECT_EQ(kavor::cli::quoted(std::string(50, 'k') + "\x1B"),
            "'" + std::string(40, 'k') + "...' (51 bytes)");
}

}  // namespace
