#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/json.h"

namespace tarvoss {

// The one serialisation used for every settings and export file: two-space
// indentation, ": " after keys, everything outside ASCII as \uXXXX (surrogate
// pairs beyond the BMP), and no newline after the closing brace.
std::string dump_settings_json(const json& value);

// Writes `text` to a temporary file in the same folder and renames it over
// `path`, so a crash never leaves half a file behind. Missing parent folders
// are created. `mode` sets the permission bits of the new file (and of the
// folders created for it when `private_dir` is set). Throws
// std::runtime_error with a readable description on failure.
struct WriteOptions {
  unsigned mode = 0644;
  bool private_dir = false;  // create missing folders with mode 0700
};
void write_file_atomic(const std::filesystem::path& path, const std::string& text,
                       const WriteOptions& options = {});

// Removes what saves of `path` that were cut short (the program killed
// between creating the temporary file and the rename) left in its folder.
// Answers how many files were removed.
int remove_interrupted_writes(const std::filesystem::path& path);

// Serialises with dump_settings_json and writes atomically.
void save_settings_json(const std::filesystem::path& path, const json& value,
                        const WriteOptions& options = {});

// Reads a whole file. Throws std::runtime_error with a description on failure.
std::string read_text_file(const std::filesystem::path& path);

// Settings files are small and flat; one nested deeper than this is refused
// before it is parsed, as the connection refuses such server messages, so no
// recursive step after the parse can run out of stack.
inline constexpr std::size_t kMaxSettingsNesting = 512;

// Whether no array or object in `text` (JSON, not parsed yet) opens deeper
// than `limit` levels. Brackets inside strings do not count.
bool json_nesting_within(std::string_view text, std::size_t limit);

// Whether `text` holds a NUL byte. JSON text never does (inside a string it
// is written \u0000), but nlohmann's parser takes a NUL as the end of the
// input and would accept "{}" followed by a NUL and anything at all, so
// every reader of JSON text refuses such text before parsing it.
bool holds_nul(std::string_view text);

// Parses a settings file's text. Throws std::runtime_error when it nests
// deeper than `max_depth` or holds a NUL byte, and nlohmann's parse_error
// when it is no JSON.
json parse_settings_json(const std::string& text, std::size_t max_depth = kMaxSettingsNesting);

// Moves an unreadable or invalid settings file aside (name.bad-YYYYmmdd-HHMMSS)
// so the next save cannot destroy what the user had. Returns the new path, or
// nothing when the file could not be moved (or does not exist).
std::optional<std::filesystem::path> keep_aside(const std::filesystem::path& path);

}  // namespace tarvoss
