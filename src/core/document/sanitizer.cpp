#include "core/document/sanitizer.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tarvoss::document {
namespace {

constexpr std::array<std::string_view, 35> kAllowedTags = {
    "a",  "abbr", "blockquote", "br", "code", "dd", "del",    "div", "dl",    "dt",  "em",    "h1",
    "h2", "h3",   "h4",         "h5", "h6",   "hr", "img",    "li",  "ol",    "p",   "pre",   "s",
    "span", "strong", "sub",    "sup", "table", "tbody", "td", "th", "thead", "tr",  "ul"};

struct AttributeRule {
  std::string_view tag;
  std::array<std::string_view, 5> attributes;
};
constexpr std::array<AttributeRule, 5> kAllowedAttributes = {{
    {"a", {"href", "title"}},
    {"img", {"alt", "src", "title", "width", "height"}},
    {"abbr", {"title"}},
    {"td", {"align"}},
    {"th", {"align"}},
}};

constexpr std::array<std::string_view, 3> kAllowedSchemes = {"http", "https", "mailto"};

constexpr std::string_view kLinkRel = "noopener noreferrer";

bool is_allowed_tag(std::string_view tag) {
  return std::find(kAllowedTags.begin(), kAllowedTags.end(), tag) != kAllowedTags.end();
}

bool is_allowed_attribute(std::string_view tag, std::string_view attribute) {
  for (const auto& rule : kAllowedAttributes) {
    if (rule.tag != tag) continue;
    return std::find(rule.attributes.begin(), rule.attributes.end(), attribute) != rule.attributes.end();
  }
  return false;
}

bool is_url_attribute(std::string_view attribute) { return attribute == "href" || attribute == "src"; }

// Elements whose content is code, styling, embedded documents or form state
// rather than text for the reader: dropped together with everything inside.
bool drops_content(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_TEMPLATE: case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TITLE: case GUMBO_TAG_BASE: case GUMBO_TAG_LINK: case GUMBO_TAG_META:
    case GUMBO_TAG_IFRAME: case GUMBO_TAG_FRAME: case GUMBO_TAG_FRAMESET: case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_OBJECT: case GUMBO_TAG_EMBED: case GUMBO_TAG_APPLET: case GUMBO_TAG_PARAM:
    case GUMBO_TAG_NOEMBED: case GUMBO_TAG_VIDEO: case GUMBO_TAG_AUDIO: case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK: case GUMBO_TAG_CANVAS: case GUMBO_TAG_MAP: case GUMBO_TAG_AREA:
    case GUMBO_TAG_SVG: case GUMBO_TAG_MATH: case GUMBO_TAG_INPUT: case GUMBO_TAG_SELECT:
    case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_KEYGEN: case GUMBO_TAG_BUTTON: case GUMBO_TAG_DATALIST:
    case GUMBO_TAG_OUTPUT: case GUMBO_TAG_XMP: case GUMBO_TAG_PLAINTEXT: case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_MARQUEE: case GUMBO_TAG_ISINDEX: case GUMBO_TAG_MENUITEM:
      return true;
    default:
      return false;
  }
}

bool is_void(std::string_view tag) { return tag == "br" || tag == "hr" || tag == "img"; }

void append_escaped(std::string& out, std::string_view text, bool attribute) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attribute) {
          out += "&quot;";
          break;
        }
        [[fallthrough]];
      default: out += c;
    }
  }
}

struct GumboOutputDeleter {
  void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

class Rebuilder {
 public:
  explicit Rebuilder(std::string& out) : out_(out) {}

  // Walks the tree without recursion: documents from the server may nest
  // thousands of levels deep, and the stack must not depend on that.
  void run(const GumboNode* root) {
    struct Frame {
      const GumboNode* node;
      std::size_t next_child = 0;
      std::string_view closing_tag;  // empty when the element was unwrapped
    };
    std::vector<Frame> stack;
    stack.push_back({root, 0, enter(root)});
    while (!stack.empty()) {
      Frame& top = stack.back();
      const GumboVector& children = top.node->v.element.children;
      if (top.next_child >= children.length) {
        close(top.closing_tag);
        stack.pop_back();
        continue;
      }
      const auto* child = static_cast<const GumboNode*>(children.data[top.next_child++]);
      switch (child->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
          text(child);
          break;
        case GUMBO_NODE_ELEMENT:
          if (keeps_content(child)) stack.push_back({child, 0, enter(child)});
          break;
        default:  // comments, CDATA, templates, the document node
          break;
      }
    }
  }

 private:
  static bool keeps_content(const GumboNode* node) {
    // SVG and MathML carry their own scripting and styling: drop the whole island.
    return node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML && !drops_content(node->v.element.tag);
  }

  static std::string_view allowed_name(const GumboNode* node) {
    const GumboElement& element = node->v.element;
    if (element.tag == GUMBO_TAG_UNKNOWN) return {};
    std::string_view name = gumbo_normalized_tagname(element.tag);
    return is_allowed_tag(name) ? name : std::string_view{};
  }

  // Writes the start tag of an allowed element; returns the name to close it
  // with, or empty when the element is unwrapped (or needs no end tag).
  std::string_view enter(const GumboNode* node) {
    std::string_view name = allowed_name(node);
    // A link inside a link (the parser builds such trees from misnested
    // tags) is not valid HTML: parsed again, the inner <a> would close the
    // outer one and move everything around it. Keep only the outer link.
    if (name == "a" && open_links_ > 0) name = {};
    if (name.empty()) return {};
    if (name == "a") ++open_links_;
    out_ += '<';
    out_ += name;
    const GumboVector& attributes = node->v.element.attributes;
    for (unsigned i = 0; i < attributes.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
      std::string_view attr_name = attribute->name;
      std::string_view value = attribute->value;
      if (!is_allowed_attribute(name, attr_name)) continue;
      if (is_url_attribute(attr_name) && !is_allowed_url(value)) continue;
      write_attribute(attr_name, value);
    }
    if (name == "a") write_attribute("rel", kLinkRel);
    out_ += '>';
    // The parser swallows one newline right after <pre>; write it back so a
    // leading blank line in the block survives a second parse.
    if (name == "pre") preserve_pre_newline(node);
    return is_void(name) ? std::string_view{} : name;
  }

  void preserve_pre_newline(const GumboNode* node) {
    const GumboVector& children = node->v.element.children;
    if (children.length == 0) return;
    const auto* first = static_cast<const GumboNode*>(children.data[0]);
    if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) && first->v.text.text[0] == '\n')
      out_ += '\n';
  }

  void write_attribute(std::string_view name, std::string_view value) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    append_escaped(out_, value, true);
    out_ += '"';
  }

  void close(std::string_view name) {
    if (name.empty()) return;
    if (name == "a") --open_links_;
    out_ += "</";
    out_ += name;
    out_ += '>';
  }

  void text(const GumboNode* node) { append_escaped(out_, node->v.text.text, false); }

  std::string& out_;
  int open_links_ = 0;
};

// The HTML parser takes time that grows with the square of the nesting depth
// (16,000 nested elements take seconds), and documents come from the server.
// Before parsing, every start tag that would open an element deeper than this
// is removed together with its end tag; the text inside stays, so a document
// nested too deeply is shown flattened below that depth, never lost.
constexpr std::size_t kMaxNesting = 1000;

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':';
}

bool never_nests(std::string_view name) {
  static constexpr std::array<std::string_view, 14> kVoid = {"area", "base", "br", "col", "embed", "hr", "img",
                                                            "input", "link", "meta", "param", "source", "track",
                                                            "wbr"};
  return std::find(kVoid.begin(), kVoid.end(), name) != kVoid.end();
}

// The end of the tag that starts at `from` (the index just after its '>'),
// skipping quoted attribute values; npos when the tag never ends.
std::size_t tag_end(std::string_view html, std::size_t from) {
  char quote = 0;
  for (std::size_t i = from; i < html.size(); ++i) {
    const char c = html[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string limit_nesting(std::string_view html, std::size_t max_depth) {
  struct Open {
    std::string name;
    bool dropped;
  };
  std::vector<Open> open;
  std::size_t depth = 0;  // elements kept, counting the ones a table implies
  std::string out;
  out.reserve(html.size());
  std::size_t i = 0;
  while (i < html.size()) {
    const std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos || lt + 1 >= html.size()) break;
    out.append(html.substr(i, lt - i));
    i = lt;
    const bool closing = html[lt + 1] == '/';
    const std::size_t name_start = lt + (closing ? 2 : 1);
    if (name_start >= html.size() || !std::isalpha(static_cast<unsigned char>(html[name_start]))) {
      out += '<';  // not a tag: comments, doctype and stray '<' go through as they are
      ++i;
      continue;
    }
    std::size_t name_end = name_start;
    while (name_end < html.size() && is_name_char(html[name_end])) ++name_end;
    std::string name(html.substr(name_start, name_end - name_start));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t end = tag_end(html, name_end);
    if (end == std::string_view::npos) break;
    const std::string_view tag = html.substr(lt, end - lt);
    i = end;
    const std::size_t weight = name == "table" ? 3 : 1;  // a table implies tbody and tr
    if (closing) {
      // Look for the element near the top only: a stray end tag must not cost
      // a walk over the whole stack. Unclosed elements above it close with it.
      bool dropped = false;
      const std::size_t lowest = open.size() > 16 ? open.size() - 16 : 0;
      for (std::size_t k = open.size(); k > lowest; --k) {
        if (open[k - 1].name != name) continue;
        dropped = open[k - 1].dropped;
        while (open.size() >= k) {
          if (!open.back().dropped) depth -= open.back().name == "table" ? 3 : 1;
          open.pop_back();
        }
        break;
      }
      if (!dropped) out.append(tag);
      continue;
    }
    if (never_nests(name) || tag.substr(tag.size() - 2) == "/>") {
      out.append(tag);
      continue;
    }
    const bool drop = depth + weight > max_depth;
    if (!drop) {
      depth += weight;
      out.append(tag);
    }
    open.push_back({std::move(name), drop});
  }
  if (i < html.size()) out.append(html.substr(i));
  return out;
}

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool is_allowed_url(std::string_view url) {
  // Browsers ignore control characters and white space around and inside a
  // scheme ("java\tscript:"), so compare what is left once they are gone.
  std::string compact;
  compact.reserve(url.size());
  for (char c : url) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) continue;
    compact += c;
  }
  std::size_t colon = compact.find(':');
  if (colon == std::string::npos) return true;  // no scheme: relative
  // A '/', '?' or '#' before the first colon makes it a relative path.
  if (compact.find_first_of("/?#") < colon) return true;
  std::string scheme = compact.substr(0, colon);
  if (scheme.empty() || !is_ascii_alpha(scheme[0])) return false;
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(kAllowedSchemes.begin(), kAllowedSchemes.end(), scheme) != kAllowedSchemes.end();
}

namespace {

std::string rebuild(std::string_view html) {
  std::unique_ptr<GumboOutput, GumboOutputDeleter> output(
      gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()));
  if (!output || !output->root) throw std::runtime_error("Could not parse the document's HTML");
  std::string out;
  out.reserve(html.size());
  Rebuilder(out).run(output->root);
  return out;
}

}  // namespace

std::string sanitize_html(std::string_view html) {
  // The viewer parses our output again. Unwrapping can leave markup that the
  // parser rearranges (a paragraph from an unwrapped <caption> lands directly
  // in a <table>, and the parser moves it before the table), so rebuild until
  // what we give is what the viewer's parser keeps. Every pass is clean on
  // its own; two or three reach the fixed point.
  std::string out = rebuild(limit_nesting(html, kMaxNesting));
  for (int pass = 0; pass < 4; ++pass) {
    std::string again = rebuild(out);
    if (again == out) break;
    out = std::move(again);
  }
  return out;
}

}  // namespace tarvoss::document
