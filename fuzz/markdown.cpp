// Markdown from the server, rendered and sanitised, and raw HTML straight
// through the sanitiser. The output, parsed again as a browser would, must
// hold only allowed elements and attributes and no URL that can run script;
// sanitising it a second time must change nothing.
#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "core/document/markdown.h"
#include "core/document/sanitizer.h"
#include "fuzz_support.h"

namespace {

constexpr std::string_view kElements[] = {
    "a",  "abbr", "blockquote", "br", "code", "dd", "del",  "div",  "dl",    "dt",    "em", "h1",
    "h2", "h3",   "h4",         "h5", "h6",   "hr", "img",  "li",   "ol",    "p",     "pre", "s",
    "span", "strong", "sub",    "sup", "table", "tbody", "td", "th", "thead", "tr", "ul",
    // the parser's own frame around a fragment
    "html", "head", "body"};

bool allowed_attribute(std::string_view tag, std::string_view name) {
  if (tag == "a") return name == "href" || name == "title" || name == "rel";
  if (tag == "img")
    return name == "alt" || name == "src" || name == "title" || name == "width" || name == "height";
  if (tag == "abbr") return name == "title";
  if (tag == "td" || tag == "th") return name == "align";
  return false;
}

// What a browser would make of the URL's scheme: control characters and
// white space dropped, compared without case. Only http, https and mailto
// (or no scheme at all) may stay.
bool safe_url(std::string_view url) {
  std::string compact;
  for (char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u > 0x20 && u != 0x7f) compact += static_cast<char>(std::tolower(u));
  }
  const std::size_t colon = compact.find(':');
  if (colon == std::string::npos || compact.find_first_of("/?#") < colon) return true;
  const std::string scheme = compact.substr(0, colon);
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

void check_clean(const std::string& html) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  FUZZ_CHECK(output != nullptr, "the output parses");
  std::vector<const GumboNode*> stack{output->root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_COMMENT || node->type == GUMBO_NODE_CDATA)
      FUZZ_CHECK(false, "no comments or CDATA in the output");
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    const GumboElement& element = node->v.element;
    FUZZ_CHECK(element.tag_namespace == GUMBO_NAMESPACE_HTML, "no SVG or MathML");
    const std::string_view tag = element.tag == GUMBO_TAG_UNKNOWN ? "?" : gumbo_normalized_tagname(element.tag);
    FUZZ_CHECK(std::find(std::begin(kElements), std::end(kElements), tag) != std::end(kElements),
               "element outside the allow-list: " + std::string(tag));
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
      const std::string_view name = attribute->name;
      FUZZ_CHECK(allowed_attribute(tag, name), "attribute outside the allow-list: " + std::string(name));
      if (name == "href" || name == "src") FUZZ_CHECK(safe_url(attribute->value), attribute->value);
    }
    for (unsigned i = 0; i < element.children.length; ++i)
      stack.push_back(static_cast<const GumboNode*>(element.children.data[i]));
  }
  gumbo_destroy_output(&kGumboDefaultOptions, output);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The same bytes as Markdown and as HTML.
  for (const bool markdown : {true, false}) {
    std::string once;
    try {
      once = markdown ? tarvoss::document::markdown_to_safe_html(text) : tarvoss::document::sanitize_html(text);
    } catch (const std::runtime_error&) {
      continue;  // refused documents are reported to the player
    }
    check_clean(once);
    FUZZ_CHECK(tarvoss::document::sanitize_html(once) == once, "sanitising twice changes nothing");
  }
  return 0;
}
