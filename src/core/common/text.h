#pragma once
// Character classes shared by the places that decide whether a text is blank.

namespace tarvoss {

// White space in the Unicode sense: a name of no-break or ideographic spaces
// is as blank as one of ordinary spaces.
constexpr bool is_unicode_space(char32_t code) {
  return (code >= 0x09 && code <= 0x0d) || (code >= 0x1c && code <= 0x20) || code == 0x85 || code == 0xa0 ||
         code == 0x1680 || (code >= 0x2000 && code <= 0x200a) || code == 0x2028 || code == 0x2029 ||
         code == 0x202f || code == 0x205f || code == 0x3000;
}

}  // namespace tarvoss
