/*
 * Checks how page colours are derived from a background and a text colour, and how the page is
 * built from them around a finished HTML body. The two blended shades come from integer
 * arithmetic, so exact channel values are expected. Those shades then appear in the style sheet as
 * hex colours, which ties the colour tests to the template test.
 */
#include "core/document/page_template.h"

#include <gtest/gtest.h>

namespace tarvoss::document {
namespace {

TEST(PageColours, BlendsRoundTowardsMinusInfinity) {
  struct Case {
    Rgb bg, fg, code_bg, th_bg;
  };
  // The values fit a step of a tenth of the way from bg to fg for code_bg and a seventh for th_bg,
  // rounded down. From 255 to 0 the tenth is -25.5, which becomes -26 and gives 229; from 0 to 255
  // it is 25.5, which becomes 25. Rounding towards zero would give 230 in the first row.
  const Case cases[] = {
      {{255, 255, 255}, {0, 0, 0}, {229, 229, 229}, {218, 218, 218}},  // dark text on white
      {{0, 0, 0}, {255, 255, 255}, {25, 25, 25}, {36, 36, 36}},        // white text on black
      {{100, 0, 50}, {0, 100, 50}, {90, 10, 50}, {85, 14, 50}},        // mixed directions, equal channel
      {{10, 10, 10}, {9, 11, 10}, {9, 10, 10}, {9, 10, 10}},           // a step of one still moves down
  };
  for (const Case& c : cases) {
    PageColours colours = make_page_colours(c.bg, c.fg, {1, 2, 3}, {4, 5, 6});
    EXPECT_EQ(colours.code_bg, c.code_bg) << to_css_hex(c.bg) << " " << to_css_hex(c.fg);
    EXPECT_EQ(colours.th_bg, c.th_bg) << to_css_hex(c.bg) << " " << to_css_hex(c.fg);
    EXPECT_EQ(colours.bg, c.bg);
    EXPECT_EQ(colours.fg, c.fg);
    // Border and link are passed through unchanged, in this argument order.
    EXPECT_EQ(colours.border, (Rgb{1, 2, 3}));
    EXPECT_EQ(colours.link, (Rgb{4, 5, 6}));
  }
}

TEST(PageColours, HexIsLowerCaseWithTwoDigitsPerChannel) {
  // A channel below 16 needs its leading zero: 0 gives 00 and 10 gives 0a, or the colour would be
  // too short.
  EXPECT_EQ(to_css_hex({0, 10, 255}), "#000aff");
  EXPECT_EQ(to_css_hex({171, 205, 239}), "#abcdef");
}

TEST(PageTemplate, FillsEveryColourAndHoldsTheBodyExactly) {
  PageColours colours = make_page_colours({255, 255, 255}, {0, 0, 0}, {0x80, 0x80, 0x80}, {0, 0x66, 0xcc});
  const std::string body = "<h1>Rules</h1>\n<p>One &amp; two</p>\n";
  const std::string page = build_page(colours, body);

  // Searching backwards from position 0 can match just at the start, so this is a prefix test.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
  // The body must sit directly between the tags, without added whitespace or a second round of
  // escaping.
  EXPECT_NE(page.find("<body>" + body + "</body>"), std::string::npos);
  EXPECT_EQ(page.find("<style>"), page.rfind("<style>"));  // one style sheet

  // Black on white gives 229 and 218 for the blended shades, hence #e5e5e5 behind code and quotes
  // and #dadada behind table headings. The border colour recurs in cells, quotes and rules.
  const char* rules[] = {
      "body { font-family: \"Segoe UI\", system-ui, Arial, sans-serif; font-size: 15px; line-height: 1.6; "
      "padding: 16px 24px; margin: 0; background: #ffffff; color: #000000; }",
      "h1, h2, h3, h4, h5, h6 { margin-top: 1em; margin-bottom: 0.4em; line-height: 1.3; }",
      "h1 { font-size: 1.8em; }",
      "h2 { font-size: 1.5em; }",
      "h3 { font-size: 1.25em; }",
      "p { margin: 0.6em 0; }",
      "ul, ol { padding-left: 1.8em; }",
      "li { margin: 0.3em 0; }",
      "table { border-collapse: collapse; margin: 0.8em 0; width: 100%; }",
      "th, td { border: 1px solid #808080; padding: 6px 10px; text-align: left; }",
      "th { background: #dadada; font-weight: 600; }",
      "code { font-family: \"Cascadia Code\", \"Consolas\", monospace; background: #e5e5e5; padding: 2px 5px; "
      "border-radius: 3px; font-size: 0.92em; }",
      "pre { background: #e5e5e5; padding: 12px 16px; border-radius: 4px; overflow-x: auto; line-height: 1.45; }",
      "pre code { background: none; padding: 0; }",
      "a { color: #0066cc; }",
      "blockquote { margin: 0.8em 0; padding: 4px 16px; border-left: 4px solid #808080; background: #e5e5e5; }",
      "hr { border: none; border-top: 1px solid #808080; margin: 1.2em 0; }",
  };
  for (const char* rule : rules) EXPECT_NE(page.find(rule), std::string::npos) << rule;
}

}  // namespace
}  // namespace tarvoss::document
