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

// Where the sounds folder is: "sounds" in the working directory when it
// exists (so a player can bring their own pack), else the data folder beside
// the program, `<program folder>/../share/tarvoss/sounds` (where the package
// installs the pack and where the build puts the generated one), else
// "sounds" anyway.
std::filesystem::path find_sounds_folder(const std::filesystem::path& working_directory,
                                         const std::filesystem::path& program_file);
// The same for this process: its working directory and its own executable.
std::filesystem::path default_sounds_folder();

}  // namespace tarvoss::audio
