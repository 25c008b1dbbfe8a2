#pragma once
// Captures the diagnostic (error) output while alive; lines may come from any
// thread.
#include <mutex>
#include <string>
#include <string_view>

#include "core/common/logging.h"

namespace tarvoss::test {

class ErrorCapture {
 public:
  ErrorCapture() {
    logging::set_error_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      text_ += std::string(line) + "\n";
    });
  }
  ~ErrorCapture() { logging::set_error_sink({}); }
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  bool has(const std::string& part) const { return text().find(part) != std::string::npos; }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace tarvoss::test
