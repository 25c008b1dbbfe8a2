/*
 * Turns a sound name into a path below the sounds folder and finds that folder at startup. A name
 * is checked twice: first as text, without touching the disk, then after symlinks are resolved,
 * because a plain-looking name can still be a link that leads elsewhere. Refusals are logged and
 * come back as an absent path rather than an exception.
 */
#include "core/audio/sound_paths.h"

#include <algorithm>

#include "core/common/logging.h"

namespace tarvoss::audio {
namespace fs = std::filesystem;
namespace {

bool refuse(const std::string& name, const char* why) {
  logging::debug("Refused sound name \"" + name + "\": " + why);
  return false;
}

bool lexically_safe(const std::string& name) {
  if (name.empty()) return refuse(name, "empty");
  if (name.find('\0') != std::string::npos) return refuse(name, "contains a NUL character");
  const fs::path relative(name);
  if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) {
    return refuse(name, "absolute path");
  }
  for (const auto& part : relative) {
    // Compares whole components, so "a..b.ogg" is accepted while "x/../y.ogg" is refused, even
    // though it would stay inside.
    if (part == "..") return refuse(name, "parent folder component");
  }
  return true;
}

bool inside(const fs::path& folder, const fs::path& path) {
  // Compares by component rather than by character: for the folder /a/sounds, /a/sounds/x.ogg
  // matches but /a/sounds2/x.ogg does not.
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  // A trailing empty element (folder/"") matches anything below the folder.
  return f == folder.end() || (std::next(f) == folder.end() && f->empty());
}

}  // namespace

std::optional<fs::path> resolve_sound_path(const fs::path& folder, const std::string& name) {
  if (!lexically_safe(name)) return std::nullopt;
  const fs::path joined = folder / fs::path(name);
  std::error_code error;
  const fs::path real_folder = fs::weakly_canonical(folder, error);
  if (error) return joined;  // no folder: the read fails like any missing file
  // The weak form accepts a file that does not exist, so a missing sound still gets a path and
  // fails later at the read.
  const fs::path real_file = fs::weakly_canonical(joined, error);
  if (error) return joined;
  if (!inside(real_folder, real_file)) {
    refuse(name, "resolves outside the sounds folder");
    return std::nullopt;
  }
  return real_file;
}

fs::path find_sounds_folder(const fs::path& working_directory, const fs::path& program_file) {
  std::error_code error;
  if (fs::is_directory(working_directory / "sounds", error)) return "sounds";
  if (!program_file.empty()) {
    // Going up twice drops the file name and its folder: /usr/bin/prog gives
    // /usr/share/tarvoss/sounds.
    const fs::path installed = program_file.parent_path().parent_path() / "share" / "tarvoss" / "sounds";
    if (fs::is_directory(installed, error)) return installed.lexically_normal();
  }
  return "sounds";
}

fs::path default_sounds_folder() {
  std::error_code error;
  const fs::path working = fs::current_path(error);
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  return find_sounds_folder(working, error ? fs::path() : program);
}

}  // namespace tarvoss::audio
