/*
 * Turns Markdown into HTML through markdown_to_safe_html and looks for expected pieces in the
 * result. That function covers two stages, rendering and sanitising, and one test also calls
 * render_markdown alone to see what passes between them. Most checks search for fragments, so the
 * markup around them is left open.
 */
#include "core/document/markdown.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvoss::document {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Markdown, OrdinaryDocumentComesThroughTheSanitiserIntact) {
  const std::string markdown =
      "# Rules\n"
      "\n"
      "## Scoring\n"
      "\n"
      "Play *fair* and **win**, see [the site](https://tarvoss.example/help \"Help\").\n"
      "Second line of the paragraph.\n"
      "\n"
      "- one\n"
      "- two\n"
      "\n"
      "1. first\n"
      "2. second\n"
      "\n"
      "| Card | Points |\n"
      "|:-----|-------:|\n"
      "| Ace  | 11     |\n"
      "\n"
      "```cpp\n"
      "int x = a < b && c;\n"
      "```\n"
      "\n"
      "> quoted `code`\n"
      "\n"
      "---\n"
      "\n"
      "![Logo](img/logo.png)\n";
  const std::string html = markdown_to_safe_html(markdown);
  // A single line break in a paragraph becomes <br>, the rel attribute is added to the link, and
  // the cpp label of the code fence leaves no class on the code element. Column alignment arrives
  // as align attributes, which the sanitiser keeps on th and td.
  const char* expected[] = {
      "<h1>Rules</h1>",
      "<h2>Scoring</h2>",
      "Play <em>fair</em> and <strong>win</strong>, see "
      "<a href=\"https://tarvoss.example/help\" title=\"Help\" rel=\"noopener noreferrer\">the site</a>.<br>\n"
      "Second line of the paragraph.</p>",
      "<ul>\n<li>one</li>\n<li>two</li>\n</ul>",
      "<ol>\n<li>first</li>\n<li>second</li>\n</ol>",
      "<table>",
      "<th align=\"left\">Card</th>",
      "<th align=\"right\">Points</th>",
      "<tbody>\n<tr>\n<td align=\"left\">Ace</td>",
      "<pre><code>int x = a &lt; b &amp;&amp; c;\n</code></pre>",
      "<blockquote>\n<p>quoted <code>code</code></p>\n</blockquote>",
      "<hr>",
      "<img src=\"img/logo.png\" alt=\"Logo\">",
  };
  for (const char* part : expected) EXPECT_TRUE(contains(html, part)) << part << "\nin:\n" << html;
}

TEST(Markdown, ListsOfDifferentKindsStaySeparate) {
  // A change of marker starts a new list in CommonMark, so the numbered item, the dash and the
  // star give three lists without blank lines between them.
  const std::string html = markdown_to_safe_html("1. first\n- bullet\n* star\n");
  EXPECT_TRUE(contains(html, "<ol>\n<li>first</li>\n</ol>\n<ul>\n<li>bullet</li>\n</ul>\n<ul>\n<li>star</li>\n</ul>"))
      << html;
}

TEST(Markdown, RawHtmlReachesTheSanitiser) {
  // Without the unsafe flag the renderer would replace this with a comment,
  // and allowed raw markup would be lost.
  const std::string raw = render_markdown("<abbr title=\"x\">A</abbr> <script>x</script>\n");
  // Finding the script tag here proves that its absence below is the sanitiser's work.
  EXPECT_TRUE(contains(raw, "<script>")) << raw;
  const std::string html = markdown_to_safe_html("<abbr title=\"x\">A</abbr> <script>x</script>\n");
  EXPECT_TRUE(contains(html, "<abbr title=\"x\">A</abbr>")) << html;
  EXPECT_FALSE(contains(html, "script")) << html;
}

TEST(Markdown, BadInputGivesSafeText) {
  EXPECT_EQ(markdown_to_safe_html(""), "");
  // Invalid UTF-8 is replaced instead of reaching the page.
  const std::string html = markdown_to_safe_html("bad \xff\xfe bytes");
  // The match ends after the first replacement character, so it does not fix how many the two bad
  // bytes produce.
  EXPECT_TRUE(contains(html, "bad \xEF\xBF\xBD")) << html;
  // The explicit length 8 (3 + 1 + 4) carries the text past the NUL. The expected literal is split
  // because the b of "byte" would otherwise be read as part of the hex escape.
  EXPECT_TRUE(contains(markdown_to_safe_html(std::string("nul\0byte", 8)), "nul\xEF\xBF\xBD" "byte"));
}

}  // namespace
}  // namespace tarvoss::document
