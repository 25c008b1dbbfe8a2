/*
 * Feeds HTML and Markdown to the sanitiser and judges the result in three ways: by exact text, by
 * substrings that must be absent, and by parsing the output again with Gumbo and checking the tree
 * against lists of permitted elements, attributes and URLs. Many tests also sanitise the output a
 * second time and expect no change, because output that shifts on reparsing would not be what a
 * viewer's parser sees. The nesting limit is tested both directly and through sanitize_html, where
 * it keeps very deep input manageable.
 */
#include "core/document/sanitizer.h"

#include <gtest/gtest.h>
#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "core/document/markdown.h"

namespace tarvoss::document {
namespace {

using namespace std::string_literals;

std::string lower(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // the bytes of UTF-8 text can be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Parses sanitised output again and returns every way it breaks the lists:
// an element, attribute or URL a browser would see that is not allowed, a
// link without the relation, or a comment.
std::vector<std::string> policy_violations(const std::string& html) {
  // Spelled out here, so an element that the sanitiser lets through is reported unless this list
  // names it as well.
  static const std::set<std::string> tags = {
      "a",  "abbr", "blockquote", "br", "code", "dd", "del", "div", "dl", "dt", "em", "h1",
      "h2", "h3",   "h4",         "h5", "h6",   "hr", "img", "li",  "ol", "p",  "pre", "s",
      "span", "strong", "sub",    "sup", "table", "tbody", "td", "th", "thead", "tr", "ul"};
  // The parser wraps every fragment in these; they are not in the output.
  static const std::set<std::string> implied = {"html", "head", "body"};
  // Attributes are permitted per element: title is fine on a, img and abbr, but on a p it is a
  // violation.
  static const std::set<std::pair<std::string, std::string>> attributes = {
      {"a", "href"},     {"a", "title"},  {"a", "rel"},  {"img", "alt"},  {"img", "src"}, {"img", "title"},
      {"img", "width"}, {"img", "height"}, {"abbr", "title"}, {"td", "align"}, {"th", "align"}};
  std::vector<std::string> problems;
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  // An explicit stack replaces recursion, so the depth of the parsed tree does not use up the call
  // stack. The nodes belong to the Gumbo output and stay valid until it is destroyed at the end.
  std::vector<const GumboNode*> pending = {output->root};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    if (node->type == GUMBO_NODE_COMMENT || node->type == GUMBO_NODE_CDATA) problems.push_back("comment or CDATA");
    // Elements and templates are the node types that keep their data in v.element; for text or
    // comments that union member must not be read.
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& element = node->v.element;
    // An element that Gumbo does not know gets a name that is not in the list, so it is reported
    // too.
    std::string name = element.tag == GUMBO_TAG_UNKNOWN ? "unknown" : gumbo_normalized_tagname(element.tag);
    // The name alone is not enough: an a inside an svg has a permitted name but belongs to another
    // namespace.
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML) problems.push_back("foreign element " + name);
    if (!tags.count(name) && !implied.count(name)) problems.push_back("element " + name);
    bool has_rel = false;
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
      std::string attr = attribute->name;
      if (!attributes.count({name, attr})) problems.push_back("attribute " + name + " " + attr);
      // Uses the value after Gumbo has decoded entities, so an encoded scheme is judged in its
      // plain form.
      if ((attr == "href" || attr == "src") && !is_allowed_url(attribute->value))
        problems.push_back(std::string("url ") + attribute->value);
      // The relation must match exactly, and it is required on links without href too.
      if (attr == "rel") has_rel = std::string(attribute->value) == "noopener noreferrer";
    }
    if (name == "a" && !has_rel) problems.push_back("link without rel");
    for (unsigned i = 0; i < element.children.length; ++i)
      pending.push_back(static_cast<const GumboNode*>(element.children.data[i]));
  }
  // Problem texts are std::string copies, so they outlive the tree that is freed here.
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return problems;
}

// Each input goes through three checks: none of its listed texts may remain, the parsed output
// must respect the lists, and a second pass must change nothing. For links with a refused scheme,
// href itself is among the absent texts, because the whole attribute has to go while the link text
// may stay.
TEST(Sanitizer, AttackVectorsDoNotSurvive) {
  struct Case {
    const char* name;
    std::string html;
    std::vector<std::string> absent;  // lower-case texts that must not appear in the output
  };
  // Several spellings of one scheme appear because browsers decode entities and drop tabs and line
  // breaks inside a URL, so "java", a tab and "script:" still name the javascript scheme. Other
  // rows depend on parsing rules, such as script content that runs to the end of the input when it
  // is not closed.
  const std::vector<Case> cases = {
      {"script element", "<p>a</p><script>alert(1)</script>", {"<script", "alert"}},
      {"script in mixed case", "<ScRiPt>alert(1)</sCrIpT>", {"script", "alert"}},
      {"unclosed script", "<script>alert(1)", {"script", "alert"}},
      {"style element", "<style>body{background:url(x)}</style><p>t</p>", {"<style", "background"}},
      {"style attribute", "<p style=\"color:red\">t</p>", {"style", "color"}},
      {"event handler", "<img src=\"x.png\" onerror=\"alert(1)\">", {"onerror", "alert"}},
      {"event handler on link", "<a href=\"/x\" onclick=\"alert(1)\" onmouseover=alert(2)>x</a>",
       {"onclick", "onmouseover", "alert"}},
      {"javascript link", "<a href=\"javascript:alert(1)\">x</a>", {"javascript", "alert", "href"}},
      {"javascript mixed case", "<a href=\"JaVaScRiPt:alert(1)\">x</a>", {"javascript", "href"}},
      {"javascript with entities", "<a href=\"&#106;&#x61;vascript&colon;alert(1)\">x</a>",
       {"vascript", "href"}},
      {"javascript with tab", "<a href=\"java\tscript:alert(1)\">x</a>", {"script", "href"}},
      {"javascript with tab entity", "<a href=\"java&Tab;script:alert(1)\">x</a>", {"script", "href"}},
      {"javascript with newline", "<a href=\"java\nscript:alert(1)\">x</a>", {"script", "href"}},
      {"javascript with newline entity", "<a href=\"java&#10;script:alert(1)\">x</a>", {"script", "href"}},
      {"javascript after control characters", "<a href=\"\x01\x02 javascript:alert(1)\">x</a>",
       {"script", "href"}},
      {"javascript with null entity", "<a href=\"java&#0;script:alert(1)\">x</a>", {"script", "href"}},
      {"data image", "<img src=\"data:image/svg+xml;base64,PHN2Zz4=\" alt=\"a\">", {"data:", "src"}},
      {"data link mixed case", "<a href=\"DaTa:text/html,<script>alert(1)</script>\">x</a>",
       {"data:", "script", "href"}},
      {"vbscript", "<a href=\"vbscript:msgbox(1)\">x</a>", {"vbscript", "href"}},
      {"svg", "<svg onload=\"alert(1)\"><script>alert(2)</script><a href=\"/x\">t</a></svg>",
       {"svg", "alert", "script", "onload"}},
      {"svg image", "<svg><image href=\"javascript:alert(1)\"/></svg>", {"svg", "image", "script"}},
      {"math", "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>", {"math", "onerror", "alert"}},
      {"iframe", "<iframe src=\"https://evil.example/\"></iframe>", {"iframe", "evil"}},
      {"iframe srcdoc", "<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>", {"iframe", "script"}},
      {"object", "<object data=\"x.swf\"><param name=a value=b></object>", {"object", "param", "swf"}},
      {"embed", "<embed src=\"x.swf\">", {"embed", "swf"}},
      {"form", "<form action=\"https://evil.example/\"><input name=p><button formaction=x>go</button></form>",
       {"form", "input", "button", "evil"}},
      {"comment", "<p>a<!-- <script>alert(1)</script> --></p>", {"<!--", "script", "alert"}},
      {"conditional comment", "<!--[if IE]><script>alert(1)</script><![endif]-->", {"script", "alert", "<!"}},
      // In HTML content CDATA is a bogus comment that ends at the first '>': what follows is plain text.
      {"cdata", "<p><![CDATA[<script>alert(1)</script>]]></p>", {"cdata", "<script"}},
      {"meta refresh", "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">",
       {"meta", "refresh", "javascript"}},
      {"base", "<base href=\"https://evil.example/\"><a href=\"x\">x</a>", {"base", "evil"}},
      {"link stylesheet", "<link rel=\"stylesheet\" href=\"https://evil.example/x.css\">", {"link", "evil"}},
      {"template", "<template><script>alert(1)</script></template>", {"template", "script"}},
      {"noscript", "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></p></noscript>",
       {"onerror", "alert"}},
      {"attribute breaking out", "<a title='\"><script>alert(1)</script>' href=\"/x\">x</a>",
       {"<script", "\"><"}},
      {"srcset and formaction", "<img srcset=\"javascript:alert(1)\" src=\"a.png\">", {"srcset", "javascript"}},
      {"id and class", "<p id=\"x\" class=\"y\">t</p>", {"id=", "class="}},
  };
  for (const Case& c : cases) {
    // Adds the row's name to failures in this round, since several checks share the same lines.
    SCOPED_TRACE(c.name);
    const std::string out = sanitize_html(c.html);
    // Lower-casing the output lets one lower-case text catch mixed-case remains as well.
    const std::string low = lower(out);
    for (const std::string& bad : c.absent) EXPECT_EQ(low.find(bad), std::string::npos) << bad << " in " << out;
    // Comparing with an empty vector, instead of asking whether the result is empty, prints the
    // violations when the check fails.
    EXPECT_EQ(policy_violations(out), std::vector<std::string>{}) << out;
    EXPECT_EQ(sanitize_html(out), out) << "not stable under a second pass";
  }
}

TEST(Sanitizer, AttacksInsideMarkdownDoNotSurvive) {
  // These reach the sanitiser by way of Markdown syntax: inline links, entities in a destination,
  // autolinks, reference links, raw HTML in quotes and table cells, and a code fence whose content
  // looks like closing tags.
  const std::vector<std::string> documents = {
      "[x](javascript:alert(1))",
      "[x](JAVASCRIPT:alert(1))",
      "[x](&#106;avascript:alert(1))",
      "[x](<java\tscript:alert(1)>)",
      "![x](data:image/png;base64,AAAA)",
      "<javascript:alert(1)>",
      "[x]: javascript:alert(1)\n\n[y][x]",
      "# Title\n\n<script>alert(1)</script>\n\ntext <img src=x onerror=alert(1)>",
      "> <iframe src=\"https://evil.example\"></iframe>",
      "| a | b |\n|---|---|\n| <svg onload=alert(1)> | <style>x</style> |",
      "```\n</code></pre><script>alert(1)</script>\n```",
  };
  for (const std::string& markdown : documents) {
    SCOPED_TRACE(markdown);
    const std::string out = markdown_to_safe_html(markdown);
    const std::string low = lower(out);
    EXPECT_EQ(policy_violations(out), std::vector<std::string>{}) << out;
    // Searches for an opening tag and not for the bare word, because the fenced example may
    // rightly keep its content as escaped text, with &lt; in front of script. The same holds for
    // the href check below: a link that Markdown refuses can remain as visible text.
    EXPECT_EQ(low.find("<script"), std::string::npos) << out;
    EXPECT_EQ(low.find("href=\"javascript"), std::string::npos) << out;
    EXPECT_EQ(low.find("onerror"), std::string::npos) << out;
    EXPECT_EQ(low.find("data:"), std::string::npos) << out;
  }
}

TEST(Sanitizer, KeepsAllowedMarkupAndAttributes) {
  struct Case {
    std::string html, expected;
  };
  // Attributes keep their order and rel comes last; a rel from the input is replaced, not
  // extended. The added tbody comes from the HTML parser, which inserts it around bare rows.
  const std::vector<Case> cases = {
      {"<img src=\"pic.png\" width=\"20\" height=\"10\" alt=\"A pic\" title=\"T\" style=\"border:0\">",
       "<img src=\"pic.png\" width=\"20\" height=\"10\" alt=\"A pic\" title=\"T\">"},
      {"<a href=\"https://tarvoss.example/rules\" title=\"Rules\" rel=\"nofollow\" target=\"_blank\">r</a>",
       "<a href=\"https://tarvoss.example/rules\" title=\"Rules\" rel=\"noopener noreferrer\">r</a>"},
      {"<a href=\"MAILTO:admin@tarvoss.example\">m</a>",
       "<a href=\"MAILTO:admin@tarvoss.example\" rel=\"noopener noreferrer\">m</a>"},
      {"<a>no href</a>", "<a rel=\"noopener noreferrer\">no href</a>"},
      {"<abbr title=\"HyperText\" class=\"x\">HTML</abbr>", "<abbr title=\"HyperText\">HTML</abbr>"},
      {"<table><tr><th align=\"center\" width=\"5\">h</th></tr><tr><td align=\"right\">d</td></tr></table>",
       "<table><tbody><tr><th align=\"center\">h</th></tr><tr><td align=\"right\">d</td></tr></tbody></table>"},
      {"<p title=\"t\">x<br/>y</p><hr>", "<p>x<br>y</p><hr>"},
      {"<dl><dt>a</dt><dd>b</dd></dl><s>x</s><del>y</del><sub>1</sub><sup>2</sup><span>z</span>",
       "<dl><dt>a</dt><dd>b</dd></dl><s>x</s><del>y</del><sub>1</sub><sup>2</sup><span>z</span>"},
      // Dropped elements that hold document text are unwrapped, not emptied.
      {"<center><font color=red>kept <b>bold</b> <i>it</i></font></center>", "kept bold it"},
      {"<form>visible text</form>", "visible text"},
      // Text and attribute values are escaped again.
      {"<p>1 &lt; 2 &amp;&amp; 3 &gt; 2 \"q\"</p>", "<p>1 &lt; 2 &amp;&amp; 3 &gt; 2 \"q\"</p>"},
      {"<a href=\"/x?a=1&amp;b=2\" title='say \"hi\" &lt;b&gt;'>x</a>",
       "<a href=\"/x?a=1&amp;b=2\" title=\"say &quot;hi&quot; &lt;b&gt;\" rel=\"noopener noreferrer\">x</a>"},
      {"<p>caf\xC3\xA9 &eacute;</p>", "<p>caf\xC3\xA9 \xC3\xA9</p>"},
      {"<pre>\n\nsecond line</pre>", "<pre>\n\nsecond line</pre>"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // In the pre case the parser drops the first newline after the opening tag, so the output has
    // to write one extra newline. Without it each pass would lose a line.
    EXPECT_EQ(sanitize_html(c.html), c.expected) << c.html;
  }
}

TEST(Sanitizer, UrlSchemes) {
  struct Case {
    std::string url;
    bool allowed;
  };
  // A colon marks a scheme only before any slash, so "./a:b" is relative. Something before a colon
  // that is not a valid scheme, as in "1http:x" or ":x", is refused and not taken for a relative
  // path. Leading blanks are skipped in both directions: they do not spoil https and do not hide
  // javascript. The s suffix keeps the text behind the NUL, which a plain literal would cut off.
  const std::vector<Case> cases = {
      {"http://a.example/", true},   {"HTTPS://a.example/", true}, {"mailto:x@y.example", true},
      {"/rules", true},              {"rules.html", true},         {"#section", true},
      {"?page=2", true},             {"//cdn.example/x.png", true}, {"", true},
      {"./a:b", true},               {"  https://a.example/", true},
      {"javascript:alert(1)", false}, {"JavaScript:x", false},     {" \t\njavascript:x", false},
      {"java\tscript:x", false},     {"java\rscript:x", false},   {"java\0script:x"s, false},
      {"jav\x7f" "ascript:x", false}, {"data:text/html,x", false}, {"DATA:x", false},
      {"vbscript:x", false},         {"file:///etc/passwd", false}, {"ftp://a.example/", false},
      {"1http:x", false},            {":x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_allowed_url(c.url), c.allowed) << c.url;
}

TEST(Sanitizer, UnclosedNestedElementsAreClosedInOrder) {
  std::string html;
  // Below the cap of 1000 elements that the last test shows, so nothing may be flattened here.
  const int depth = 600;
  for (int i = 0; i < depth; ++i) html += i % 2 ? "<span>" : "<em>";
  html += "deep";
  std::string expected;
  for (int i = 0; i < depth; ++i) expected += i % 2 ? "<span>" : "<em>";
  expected += "deep";
  // Runs backwards because the innermost element closes first: i = 599 is odd, so the first end
  // tag is </span>.
  for (int i = depth - 1; i >= 0; --i) expected += i % 2 ? "</span>" : "</em>";
  EXPECT_EQ(sanitize_html(html), expected);
}

// Unwrapping a disallowed element can leave markup that the viewer's parser
// rearranges; what we give must already be what that parser keeps.
TEST(Sanitizer, UnwrappedMarkupIsWhatTheViewerParses) {
  struct Case {
    std::string html, expected;
  };
  // Caption is not permitted, and unwrapping it leaves a p directly inside the table. An HTML
  // parser moves such content in front of the table, so the sanitiser must already give it in that
  // place. The colgroup has no text and simply disappears.
  const std::vector<Case> cases = {
      {"<table><caption><p>x</p></caption><tr><td>1</td></tr></table>",
       "<p>x</p><table><tbody><tr><td>1</td></tr></tbody></table>"},
      {"<table><colgroup><col></colgroup><tr><th align=\"left\">h</th></tr></table>",
       "<table><tbody><tr><th align=\"left\">h</th></tr></tbody></table>"},
  };
  for (const Case& c : cases) {
    const std::string out = sanitize_html(c.html);
    EXPECT_EQ(out, c.expected) << c.html;
    EXPECT_EQ(sanitize_html(out), out) << c.html;
  }
  // A link opened inside a link deep in blocks: the parser nests the two,
  // and a nested link moves again on every parse.
  std::string misnested = "<a href=\"/x\">";
  for (int i = 0; i < 41; ++i) misnested += "<div>";
  misnested += "t<a href=\"/y\">u";
  // The exact shape is left open; what counts is that a second pass finds nothing more to move.
  const std::string out = sanitize_html(misnested);
  EXPECT_EQ(sanitize_html(out), out);
}

TEST(Sanitizer, NestingDeeperThanTheCapIsFlattenedKeepingTheText) {
  struct Case {
    const char* html;
    std::size_t max_depth;
    const char* expected;
  };
  // limit_nesting works on the text before parsing and drops the tags beyond the cap while keeping
  // their content. Tag names match regardless of case and kept tags retain their spelling, void
  // elements such as br do not use up depth, and a > inside a quoted attribute does not end the
  // tag. In "<em>a<span>b</em>c" the dropped span is never closed, and </em> still closes em.
  // Stray end tags, comments and a tag cut off at the end pass through unchanged.
  const std::vector<Case> cases = {
      {"<div><div>a</div></div>", 1, "<div>a</div>"},
      {"<ul><li>a<ul><li>b</li></ul></li></ul>", 10, "<ul><li>a<ul><li>b</li></ul></li></ul>"},
      {"<p title=\"a>b\"><b>x</b></p>", 1, "<p title=\"a>b\">x</p>"},
      {"<DIV><Div>x</dIV></div>", 1, "<DIV>x</div>"},
      {"<br><img src=x><hr/><div>y</div>", 1, "<br><img src=x><hr/><div>y</div>"},
      {"<table><tr><td>x</td></tr></table>", 2, "<tr><td>x</td></tr>"},
      {"<em>a<span>b</em>c", 1, "<em>ab</em>c"},
      {"x</div> a < b <!-- c -->", 1, "x</div> a < b <!-- c -->"},
      {"<div>cut <a href=\"x", 0, "cut <a href=\"x"},
  };
  for (const Case& c : cases) EXPECT_EQ(limit_nesting(c.html, c.max_depth), c.expected) << c.html;

  // What a hostile server can send: the parser would take seconds on it.
  std::string html;
  // Opening and closing tags balance, so the counts below show whether the limiter drops them in
  // matching pairs.
  for (int i = 0; i < 16000; ++i) html += "<div>";
  html += "deep text";
  for (int i = 0; i < 16000; ++i) html += "</div>";
  const std::string safe = sanitize_html(html);
  auto count = [&](const std::string& needle) {
    std::size_t n = 0;
    // Restarting one character after the last hit is enough, since the needles used here cannot
    // overlap themselves.
    for (auto at = safe.find(needle); at != std::string::npos; at = safe.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_NE(safe.find("deep text"), std::string::npos);
  // Of 16000 levels the outer 1000 remain, and the text from the innermost one moves up into the
  // last level kept.
  EXPECT_EQ(count("<div>"), 1000u);
  EXPECT_EQ(count("</div>"), 1000u);
  EXPECT_TRUE(policy_violations(safe).empty());
}

}  // namespace
}  // namespace tarvoss::document
