#include "core/audio/sound_paths.h"

#include <gtest/gtest.h>

#include "core/common/logging.h"
#include "support/temp_dir.h"

namespace tarvoss::audio {
namespace {
namespace fs = std::filesystem;

TEST(SoundPaths, NamesThatLeaveTheSoundsFolderAreRefused) {
  test::TempDir dir;
  const fs::path sounds = dir / "sounds";
  fs::create_directories(sounds / "ui");
  test::write_file(dir / "secret.ogg", "x");
  test::write_file(sounds / "ui" / "click.ogg", "x");
  fs::create_symlink(dir / "secret.ogg", sounds / "escape.ogg");
  fs::create_directory_symlink(dir.path(), sounds / "up");
  fs::create_symlink(sounds / "ui" / "click.ogg", sounds / "alias.ogg");

  std::vector<std::string> debug_lines;
  logging::set_debug_sink([&](std::string_view line) { debug_lines.emplace_back(line); });
  struct Case {
    std::string name;
    bool allowed;
  };
  const Case cases[] = {
      {"ui/click.ogg", true},
      {"alias.ogg", true},  // a link that stays inside
      {"missing.ogg", true},  // allowed; reading it fails later like any missing file
      {"./ui/click.ogg", true},
      {(dir / "secret.ogg").string(), false},
      {"/etc/passwd", false},
      {"..", false},
      {"../secret.ogg", false},
      {"a/../../x", false},
      {"ui/../ui/click.ogg", false},
      {"escape.ogg", false},
      {"up/secret.ogg", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    debug_lines.clear();
    auto path = resolve_sound_path(sounds, c.name);
    EXPECT_EQ(path.has_value(), c.allowed);
    EXPECT_EQ(debug_lines.size(), c.allowed ? 0U : 1U);
  }
  logging::set_debug_sink({});
}

}  // namespace
}  // namespace tarvoss::audio
