/*
 * Checks the two helpers that lead from a sound name to a file: one picks the sounds folder, the
 * other resolves a name inside it or refuses. Each test builds its own directory tree, because the
 * outcome depends on real folders and links as well as on spelling. The last test chains the
 * helpers, passing the installed folder that was found into the name check.
 */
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
  // These links test where a name ends up, not how it is written: escape.ogg and up lead out of
  // sounds, while alias.ogg leads back in.
  fs::create_symlink(dir / "secret.ogg", sounds / "escape.ogg");
  fs::create_directory_symlink(dir.path(), sounds / "up");
  fs::create_symlink(sounds / "ui" / "click.ogg", sounds / "alias.ogg");

  std::vector<std::string> debug_lines;
  // The sink holds a reference to debug_lines, so it has to be removed before that vector goes out
  // of scope.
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
    // Without this, a refusal in an earlier case would be counted against the current name.
    debug_lines.clear();
    auto path = resolve_sound_path(sounds, c.name);
    EXPECT_EQ(path.has_value(), c.allowed);
    // A refusal is logged exactly once and an accepted name not at all. "ui/../ui/click.ogg"
    // therefore gives no path and one line, although it would lead back to an existing file.
    EXPECT_EQ(debug_lines.size(), c.allowed ? 0U : 1U);
  }
  logging::set_debug_sink({});
}

TEST(SoundPaths, TheWorkingFolderComesFirstThenTheDataFolderBesideTheProgram) {
  struct Case {
    const char* what;
    bool working_has_sounds;
    bool installed_has_sounds;
    bool expect_installed;
  };
  const Case cases[] = {
      {"both", true, true, false},
      {"only installed", false, true, true},
      {"neither", false, false, false},
      {"only working", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path working = dir / "work";
    const fs::path prefix = dir / "usr";
    fs::create_directories(working);
    fs::create_directories(prefix / "bin");
    if (c.working_has_sounds) fs::create_directories(working / "sounds");
    if (c.installed_has_sounds) fs::create_directories(prefix / "share" / "tarvoss" / "sounds");
    // With the program at usr/bin/tarvoss, the installed sounds are looked up in
    // usr/share/tarvoss/sounds, beside bin.
    const fs::path found = find_sounds_folder(working, prefix / "bin" / "tarvoss");
    // Apart from the installed folder, the answer is the relative path "sounds", even when neither
    // folder exists, so a result does not prove that there is a folder.
    EXPECT_EQ(found, c.expect_installed ? prefix / "share" / "tarvoss" / "sounds" : fs::path("sounds"));
  }
}

TEST(SoundPaths, TheDataFolderKeepsTheSameSafetyRules) {
  test::TempDir dir;
  const fs::path prefix = dir / "usr";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share" / "tarvoss" / "sounds");
  test::write_file(prefix / "share" / "tarvoss" / "sounds" / "menuclick.ogg", "x");
  test::write_file(prefix / "bin" / "tarvoss", "x");
  // "elsewhere" is not created, which leaves the installed folder as the one to find.
  const fs::path folder = find_sounds_folder(dir / "elsewhere", prefix / "bin" / "tarvoss");
  EXPECT_TRUE(resolve_sound_path(folder, "menuclick.ogg").has_value());
  // Three steps up from usr/share/tarvoss/sounds is usr, so this name reaches the program file
  // written above; the refusal cannot come from a missing file.
  EXPECT_FALSE(resolve_sound_path(folder, "../../../bin/tarvoss").has_value());
  EXPECT_FALSE(resolve_sound_path(folder, (prefix / "bin" / "tarvoss").string()).has_value());
}

}  // namespace
}  // namespace tarvoss::audio
