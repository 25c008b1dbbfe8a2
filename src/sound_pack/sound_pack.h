#pragma once
// The sound pack that ships with the client: every sound the client plays on
// its own, the dialog cues, and everything the demo game server asks for, all
// synthesised here so no recorded audio is needed.
#include <filesystem>
#include <string>
#include <vector>

namespace tarvoss::sound_pack {

enum class Kind { kOgg, kWav };

struct Entry {
  std::string name;  // relative to the sounds folder, with its extension
  Kind kind = Kind::kOgg;
};

// Every file write_sound_pack() makes, in a fixed order.
const std::vector<Entry>& entries();

// Peak level every file is normalised to (a fraction of full scale).
inline constexpr double kTargetPeak = 0.7;

// Writes the whole pack below `folder` (created when missing). Throws
// std::runtime_error when a file cannot be written.
void write_sound_pack(const std::filesystem::path& folder);

}  // namespace tarvoss::sound_pack
