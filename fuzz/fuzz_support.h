#pragma once
// Shared helpers of the fuzz targets. Each target is one file that defines
// LLVMFuzzerTestOneInput; built with clang it becomes a libFuzzer program,
// built with the normal compiler it is linked with replay_main.cpp and runs
// the committed inputs as a test. Nothing here depends on libFuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/common/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// A broken promise of the code under test: report it and abort, so libFuzzer
// keeps the input and a replay test fails.
#define FUZZ_CHECK(cond, what)                                                             \
  do {                                                                                     \
    if (!(cond)) ::tarvoss::fuzz::check_failed(#cond, (what), __FILE__, __LINE__);         \
  } while (0)

namespace tarvoss::fuzz {

[[noreturn]] void check_failed(const char* condition, std::string_view what, const char* file, int line);

// Silences the debug and note channels (the code under test reports every
// odd field it meets) for the life of the process.
void quiet_logging();

// Takes values from the front of the input, then hands over what is left.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(reinterpret_cast<const char*>(data)), size_(size) {}
  bool empty() const { return size_ == 0; }
  uint8_t byte() {
    if (size_ == 0) return 0;
    --size_;
    return static_cast<uint8_t>(*data_++);
  }
  // Text up to the next '\n' (dropped) or the end, at most `max` bytes.
  std::string line(size_t max = 1 << 16) {
    size_t n = 0;
    while (n < size_ && n < max && data_[n] != '\n') ++n;
    std::string out(data_, n);
    data_ += n;
    size_ -= n;
    if (size_ > 0 && *data_ == '\n') {
      ++data_;
      --size_;
    }
    return out;
  }
  std::string rest() {
    std::string out(data_, size_);
    data_ += size_;
    size_ = 0;
    return out;
  }

 private:
  const char* data_;
  size_t size_;
};

// JSON text parsed without exceptions; nothing for text that is not JSON,
// which includes any text holding a NUL byte.
bool parse_json(std::string_view text, json& out);

// Deepest nesting of arrays and objects (a scalar is 0), walked without recursion.
size_t nesting_depth(const json& value);

// A private folder under the system's temporary folder, removed at exit.
// `fresh()` empties it and returns its path.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& fresh();

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tarvoss::fuzz
