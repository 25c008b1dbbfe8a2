#include "demo_server/safe_text.h"

#include <gtest/gtest.h>

#include "core/common/json.h"

namespace tarvoss::demo {
namespace {

TEST(SafeText, CutsOnCodePointsAndReplacesWhatIsNotUtf8) {
  const std::string e = "\xC3\xA9";           // é, two bytes
  const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E, four bytes
  struct Case {
    std::string text;
    std::size_t limit;
    std::string cut;
    std::size_t code_points;  // of the valid text
  };
  const Case cases[] = {
      {"abc", 2, "ab", 3},
      {"ab" + e, 3, "ab" + e, 3},
      {"ab" + e + "c", 3, "ab" + e, 4},
      {clef + clef, 1, clef, 2},
      {"", 5, "", 0},
      // Broken input: a lone continuation byte, a cut sequence, an overlong
      // slash, a surrogate, a value above U+10FFFF.
      {"a\x80" "b", 3, "a\xEF\xBF\xBD" "b", 3},
      {"a\xC3", 2, "a\xEF\xBF\xBD", 2},
      {"\xC0\xAF", 1, "\xEF\xBF\xBD", 2},
      {"\xED\xA0\x80", 9, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 3},
      {"\xF4\x90\x80\x80", 1, "\xEF\xBF\xBD", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cut_code_points(c.text, c.limit), c.cut);
    EXPECT_EQ(code_points(valid_utf8(c.text)), c.code_points);
    EXPECT_NO_THROW((void)json(valid_utf8(c.text)).dump());
  }
}

TEST(SafeText, ControlCharactersNeverReachALogLine) {
  struct Case {
    std::string text;
    std::string logged;
    bool control;
  };
  const Case cases[] = {
      {"Ann", "Ann", false},
      {"Ann\nserver: stopping", "Ann\\x0Aserver: stopping", true},
      {"a\tb\rc\x1b[2J\x7f", "a\\x09b\\x0Dc\\x1B[2J\\x7F", true},
      {"next\xC2\x85line", "next\\x85line", true},  // U+0085, a C1 line break
      {"caf\xC3\xA9 \xFF", "caf\xC3\xA9 \xEF\xBF\xBD", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(loggable(c.text), c.logged);
    EXPECT_EQ(has_control_character(c.text), c.control);
  }
}

}  // namespace
}  // namespace tarvoss::demo
