/*
 * Gives fuzz targets one way to fail, plus JSON and scratch-file helpers. Failing to create the
 * folder or write a file ends in check_failed, just like a broken check, while parse_json reports
 * bad text through its return value.
 */
#include "fuzz_support.h"

#include <fstream>
#include <vector>

#include "core/common/logging.h"

namespace tarvoss::fuzz {

void check_failed(const char* condition, std::string_view what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s (%.*s)\n", file, line, condition,
               static_cast<int>(what.size()), what.data());
  std::abort();
}

void quiet_logging() {
  // Errors are silenced too; check_failed still shows because it writes straight to stderr.
  logging::set_debug_sink([](std::string_view) {});
  logging::set_note_sink([](std::string_view) {});
  logging::set_error_sink([](std::string_view) {});
}

bool parse_json(std::string_view text, json& out) {
  // nlohmann's parser stops at a NUL byte as if the text ended there; JSON
  // text never holds one, and the code under test refuses such text.
  if (text.find('\0') != std::string_view::npos) {
    out = json(json::value_t::discarded);
    return false;
  }
  out = json::parse(text.begin(), text.end(), nullptr, false);
  return !out.is_discarded();
}

size_t nesting_depth(const json& value) {
  struct Frame {
    const json* value;
    size_t depth;
  };
  size_t deepest = 0;
  std::vector<Frame> stack{{&value, 0}};
  while (!stack.empty()) {
    Frame frame = stack.back();
    stack.pop_back();
    if (!frame.value->is_structured()) continue;
    // For [[1]] the outer list gives 1, the inner list 2, and the number is skipped, so the result
    // is 2.
    deepest = std::max(deepest, frame.depth + 1);
    for (const json& child : *frame.value) stack.push_back({&child, frame.depth + 1});
  }
  return deepest;
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvoss-fuzz.XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real path.
  if (!mkdtemp(pattern.data())) check_failed("mkdtemp", pattern, __FILE__, __LINE__);
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

const std::filesystem::path& TempFolder::fresh() {
  std::error_code ec;
  // Only the contents go; the folder itself stays, so path_ remains usable.
  for (const auto& entry : std::filesystem::directory_iterator(path_, ec))
    std::filesystem::remove_all(entry.path(), ec);
  return path_;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also sets the stream's fail state, so it is caught here.
  if (!out) check_failed("write_file", path.string(), __FILE__, __LINE__);
}

}  // namespace tarvoss::fuzz
