/*
 * Walks UTF-8 text one code point at a time and builds the cleaning, counting, cutting and
 * escaping helpers on that single walk. The decoder judges the bytes at one position, the walker
 * turns its answer into a callback, and each public function supplies only the callback. Invalid
 * input therefore means the same to all of them: one bad byte is one U+FFFD.
 */
#include "demo_server/safe_text.h"

namespace tarvoss::demo {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `pos` and its code point, or 0
// when the bytes there are not one (overlong forms, surrogates and values
// above U+10FFFF included).
std::size_t decode(std::string_view text, std::size_t pos, char32_t& code) {
  // Plain char may be signed, so bytes from 0x80 up would turn negative and fail the comparisons
  // below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  std::size_t length = 0;
  // The smallest code point that needs this length; a smaller result is an overlong form.
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1F;
    min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0F;
    min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code = lead & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (pos + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    // Each continuation byte brings six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    code = (code << 6) | (byte(pos + i) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool is_control(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

// Calls `each(code point, its bytes)` for every code point of the text, with
// U+FFFD for each invalid byte; stops when `each` returns false.
template <class Each>
void for_each_code_point(std::string_view text, Each each) {
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t code = 0;
    const std::size_t length = decode(text, pos, code);
    const bool go_on = length ? each(code, text.substr(pos, length)) : each(char32_t{0xFFFD}, kReplacement);
    if (!go_on) return;
    // After an invalid byte only that byte is skipped, so a valid character right behind it is
    // still found.
    pos += length ? length : 1;
  }
}

}  // namespace

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](char32_t, std::string_view bytes) {
    out += bytes;
    return true;
  });
  return out;
}

std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for_each_code_point(text, [&](char32_t, std::string_view) {
    ++n;
    return true;
  });
  return n;
}

std::string cut_code_points(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t n = 0;
  for_each_code_point(text, [&](char32_t, std::string_view bytes) {
    // The test comes before the append: with a limit of 2 the third code point ends the walk, and
    // a limit of 0 gives an empty string.
    if (n++ == limit) return false;
    out += bytes;
    return true;
  });
  return out;
}

bool has_control_character(std::string_view text) {
  bool found = false;
  for_each_code_point(text, [&](char32_t code, std::string_view) {
    // Overwriting the result is fine because the walk stops at the first hit.
    found = is_control(code);
    return !found;
  });
  return found;
}

std::string loggable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](char32_t code, std::string_view bytes) {
    if (is_control(code)) {
      out += "\\x";
      // Two digits are enough, since the highest control code is 0x9F.
      out += kHex[(code >> 4) & 0xF];
      out += kHex[code & 0xF];
    } else {
      out += bytes;
    }
    return true;
  });
  return out;
}

}  // namespace tarvoss::demo
