/*
 * Records note lines under a lock, so a test can read them even if another thread is writing.
 */
#pragma once
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/logging.h"

namespace tarvoss::config::test {

// Collects what the store prints on standard output while it lives.
class NoteCapture {
 public:
  NoteCapture() {
    // The sink keeps a pointer to this object, so the destructor has to unhook it before the
    // members are gone.
    logging::set_note_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~NoteCapture() { logging::set_note_sink({}); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace tarvoss::config::test
