#pragma once
// Texts that players and the operator send end up in packets, which must be
// valid UTF-8 to be written at all, and in the log, one line each. These
// helpers keep both true: limits count code points and never split one,
// invalid bytes become U+FFFD, and control characters never reach the log.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarvoss::demo {

// The text with every byte that is not part of a well-formed UTF-8 sequence
// replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// The number of code points of valid UTF-8 text.
std::size_t code_points(std::string_view text);

// The longest prefix of `text` with at most `limit` code points; invalid
// bytes are replaced first, so the result is always valid UTF-8.
std::string cut_code_points(std::string_view text, std::size_t limit);

// Whether the text holds a C0 or C1 control character or DEL (line breaks
// and tabs included).
bool has_control_character(std::string_view text);

// The text made fit for one log line: valid UTF-8, each control character
// written as \xNN with its code point in hexadecimal.
std::string loggable(std::string_view text);

}  // namespace tarvoss::demo
