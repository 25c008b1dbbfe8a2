/*
 * Renders Markdown to HTML with cmark-gfm and its table extension. render_markdown() creates a
 * parser, attaches the extension, feeds the text, and renders the finished tree; its raw result
 * goes through sanitize_html() in markdown_to_safe_html(). Any failing step throws, and the smart
 * pointers free the parser and tree.
 */
#include "core/document/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <memory>
#include <mutex>
#include <stdexcept>

#include "core/document/sanitizer.h"

namespace tarvoss::document {
namespace {

// Unsafe: raw HTML and every URL reach the sanitiser, which owns the policy.
// Invalid UTF-8 is replaced rather than passed on to the HTML parser.
constexpr int kOptions = CMARK_OPT_UNSAFE | CMARK_OPT_HARDBREAKS | CMARK_OPT_VALIDATE_UTF8;

struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};

cmark_syntax_extension* table_extension() {
  // The extension registry is global to the process, so registration runs once even with several
  // threads rendering.
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
  cmark_syntax_extension* table = cmark_find_syntax_extension("table");
  if (!table) throw std::runtime_error("Markdown table extension is not available");
  return table;
}

}  // namespace

std::string render_markdown(std::string_view markdown) {
  cmark_syntax_extension* table = table_extension();
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(kOptions));
  if (!parser) throw std::runtime_error("Could not create the Markdown parser");
  // Must precede the feed, because blocks are recognised while text is fed.
  if (!cmark_parser_attach_syntax_extension(parser.get(), table))
    throw std::runtime_error("Could not enable Markdown tables");
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, NodeDeleter> root(cmark_parser_finish(parser.get()));
  if (!root) throw std::runtime_error("Could not parse the Markdown document");
  // The extension list belongs to the parser, which therefore has to stay alive until rendering is
  // done.
  char* html = cmark_render_html(root.get(), kOptions, cmark_parser_get_syntax_extensions(parser.get()));
  if (!html) throw std::runtime_error("Could not render the Markdown document");
  std::string result(html);
  // The buffer came from cmark's default allocator and has to go back to it, after the copy above.
  cmark_get_default_mem_allocator()->free(html);
  return result;
}

std::string markdown_to_safe_html(std::string_view markdown) { return sanitize_html(render_markdown(markdown)); }

}  // namespace tarvoss::document
