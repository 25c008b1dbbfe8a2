#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvoss::document {

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// "#rrggbb" in lower case.
std::string to_css_hex(Rgb colour);

// The six colours of the document page. The first four come from the system
// colour scheme; code_bg and th_bg are blends of bg towards fg.
struct PageColours {
  Rgb bg;       // window background
  Rgb fg;       // window text
  Rgb border;   // grey (disabled) text
  Rgb link;     // hyperlinks
  Rgb code_bg;  // bg + (fg - bg) / 10 per channel, rounded towards minus infinity
  Rgb th_bg;    // bg + (fg - bg) / 7 per channel, rounded towards minus infinity
};

PageColours make_page_colours(Rgb bg, Rgb fg, Rgb border, Rgb link);

// The whole HTML5 page: the style sheet filled with the colours and a body
// holding `body_html` exactly as given (it must already be sanitised).
std::string build_page(const PageColours& colours, std::string_view body_html);

}  // namespace tarvoss::document
