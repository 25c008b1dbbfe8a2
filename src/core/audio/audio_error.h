#pragma once
#include <stdexcept>

namespace tarvoss::audio {

// A sound that cannot be read, decoded or started. Callers that must stay
// silent on failure (one-shot sounds) catch it; music and playlists log it.
class AudioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tarvoss::audio
