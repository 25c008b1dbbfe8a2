#pragma once
#include <string>
#include <string_view>

namespace tarvoss::document {

// Turns the server's Markdown into HTML: the core syntax plus pipe tables,
// fenced code blocks, separate lists when the list kind changes, and a line
// break for every single newline inside a paragraph. Raw HTML in the Markdown
// is passed through untouched: sanitize_html() decides what survives, so the
// result must never be shown without it. Throws std::runtime_error when the
// renderer fails.
std::string render_markdown(std::string_view markdown);

// render_markdown() followed by sanitize_html(): the HTML that may be shown.
std::string markdown_to_safe_html(std::string_view markdown);

}  // namespace tarvoss::document
