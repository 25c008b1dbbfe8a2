/*
 * Builds the complete HTML page around an already rendered body. make_page_colours() derives two
 * shaded backgrounds from the window colours, and build_page() writes all six colours as hex text
 * into a fixed style sheet, then adds the body unchanged.
 */
#include "core/document/page_template.h"

#include <cstdio>

namespace tarvoss::document {
namespace {

// Integer division rounded towards minus infinity (C++ rounds towards zero),
// so dark text on a light background darkens by the full step.
int floor_div(int a, int b) {
  int q = a / b;
  // Division truncates, so a nonzero remainder with differing signs means the quotient is one too
  // high: -255 / 10 gives -25 and becomes -26.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::uint8_t blend(std::uint8_t bg, std::uint8_t fg, int divisor) {
  // With a divisor of at least 1 the result lies between bg and fg, so the cast cannot wrap. White
  // towards black by 10 gives 255 - 26 = 229; black towards white gives 0 + 25 = 25.
  return static_cast<std::uint8_t>(bg + floor_div(int{fg} - int{bg}, divisor));
}

Rgb blend(Rgb bg, Rgb fg, int divisor) {
  return {blend(bg.red, fg.red, divisor), blend(bg.green, fg.green, divisor), blend(bg.blue, fg.blue, divisor)};
}

}  // namespace

std::string to_css_hex(Rgb colour) {
  // Exactly '#', six hex digits and the terminating zero; each channel is at most 255 and so never
  // needs more than two digits.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
  return text;
}

PageColours make_page_colours(Rgb bg, Rgb fg, Rgb border, Rgb link) {
  // Filled by position, so the order must match the fields of PageColours. The smaller divisor
  // makes table headers stand out more than code: 218 against 229 for black text on white.
  return {bg, fg, border, link, blend(bg, fg, 10), blend(bg, fg, 7)};
}

std::string build_page(const PageColours& colours, std::string_view body_html) {
  const std::string bg = to_css_hex(colours.bg);
  const std::string fg = to_css_hex(colours.fg);
  const std::string border = to_css_hex(colours.border);
  const std::string link = to_css_hex(colours.link);
  const std::string code_bg = to_css_hex(colours.code_bg);
  const std::string th_bg = to_css_hex(colours.th_bg);

  std::string page;
  // The extra 2048 is room for the markup around the body; it only saves reallocations and is no
  // limit.
  page.reserve(body_html.size() + 2048);
  page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<style>\n";
  page += "body { font-family: \"Segoe UI\", system-ui, Arial, sans-serif; font-size: 15px; line-height: 1.6; "
          "padding: 16px 24px; margin: 0; background: " + bg + "; color: " + fg + "; }\n";
  page += "h1, h2, h3, h4, h5, h6 { margin-top: 1em; margin-bottom: 0.4em; line-height: 1.3; }\n";
  page += "h1 { font-size: 1.8em; }\n";
  page += "h2 { font-size: 1.5em; }\n";
  page += "h3 { font-size: 1.25em; }\n";
  page += "p { margin: 0.6em 0; }\n";
  page += "ul, ol { padding-left: 1.8em; }\n";
  page += "li { margin: 0.3em 0; }\n";
  page += "table { border-collapse: collapse; margin: 0.8em 0; width: 100%; }\n";
  page += "th, td { border: 1px solid " + border + "; padding: 6px 10px; text-align: left; }\n";
  page += "th { background: " + th_bg + "; font-weight: 600; }\n";
  page += "code { font-family: \"Cascadia Code\", \"Consolas\", monospace; background: " + code_bg +
          "; padding: 2px 5px; border-radius: 3px; font-size: 0.92em; }\n";
  page += "pre { background: " + code_bg +
          "; padding: 12px 16px; border-radius: 4px; overflow-x: auto; line-height: 1.45; }\n";
  // Code inside a pre block would otherwise get the inline background and padding on top of the
  // block's own.
  page += "pre code { background: none; padding: 0; }\n";
  page += "a { color: " + link + "; }\n";
  page += "blockquote { margin: 0.8em 0; padding: 4px 16px; border-left: 4px solid " + border +
          "; background: " + code_bg + "; }\n";
  page += "hr { border: none; border-top: 1px solid " + border + "; margin: 1.2em 0; }\n";
  page += "</style>\n</head>\n<body>";
  page += body_html;
  page += "</body>\n</html>\n";
  return page;
}

}  // namespace tarvoss::document
