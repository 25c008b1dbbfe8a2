#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace tarvoss::audio {

// Sound names arrive from the server, so a name may only reach files inside
// the sounds folder: absolute names, ".." components and names that resolve
// outside the folder (through symlinks too) are refused with a debug line and
// treated like a missing file. Returns the path to read, or absent.
std::optional<std::filesystem::path> resolve_sound_path(const std::filesystem::path& folder,
                                                        const std::string& name);

}  // namespace tarvoss::audio
