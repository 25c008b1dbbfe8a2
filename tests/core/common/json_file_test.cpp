/*
 * Pins down the settings JSON text and the disk operations that store it: dumping, parsing, atomic
 * replacement, clearing of leftovers and keeping a bad file under a new name. Disk tests work in a
 * fresh temporary folder, and the failure tests save a first version so that its exact bytes can
 * be looked for afterwards. Failures are provoked for real, through permissions, broken mounts or
 * a folder in the way. Expected texts are written out byte for byte, so a change of indentation,
 * key order or escaping shows up here.
 */
#include "core/common/json_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "support/private_mounts.h"
#include "support/temp_dir.h"

namespace tarvoss {
namespace {

using test::read_file;
using test::TempDir;

TEST(SettingsJson, WritesTheFileFormatByteForByte) {
  // In a raw string the escapes reach the JSON parser, which decodes them to characters; the
  // escapes expected below are therefore made by the dump. Key "b" stands before "a" to show that
  // insertion order is kept, not sorted.
  json value = json::parse(R"({"b": 1, "a": {"x": [1, "two", null, true], "empty": {}, "list": []},
                              "text": "caf\u00e9 \ud83c\udfb2 \"q\"\n", "n": null, "f": 0.5})");
  const std::string expected =
      "{\n"
      "  \"b\": 1,\n"
      "  \"a\": {\n"
      "    \"x\": [\n"
      "      1,\n"
      "      \"two\",\n"
      "      null,\n"
      "      true\n"
      "    ],\n"
      "    \"empty\": {},\n"
      "    \"list\": []\n"
      "  },\n"
      "  \"text\": \"caf\\u00e9 \\ud83c\\udfb2 \\\"q\\\"\\n\",\n"
      "  \"n\": null,\n"
      "  \"f\": 0.5\n"
      "}";
  EXPECT_EQ(dump_settings_json(value), expected);
}

TEST(SettingsJson, InvalidUtf8IsReplacedNotThrown) {
  // The byte 0xff cannot occur in valid UTF-8, and the library's default dump throws on it. Here
  // it has to come out as the escaped replacement character.
  json value = {{"name", std::string("bad\xff")}};
  std::string out;
  ASSERT_NO_THROW(out = dump_settings_json(value));
  EXPECT_NE(out.find("\\ufffd"), std::string::npos);
}

TEST(AtomicWrite, CreatesFoldersAndReplacesWholeFile) {
  TempDir dir;
  auto path = dir / "a/b/settings.json";
  save_settings_json(path, json{{"k", 1}});
  // The first save has to create a/b, the second has to replace an existing file.
  save_settings_json(path, json{{"k", 2}});
  EXPECT_EQ(read_file(path), "{\n  \"k\": 2\n}");
  // Only the file itself is left: no temporary files.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(path.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(AtomicWrite, PrivateFileAndFolderModes) {
  TempDir dir;
  auto path = dir / "private/secret.json";
  write_file_atomic(path, "{}", {.mode = 0600, .private_dir = true});
  struct stat st {};
  // The mask 0777 drops the file type bits that st_mode also carries.
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The folder did not exist before the write, so its mode comes from private_dir.
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(AtomicWrite, FailureKeepsTheOldFile) {
  // A folder without write permission (only for a user that is not root),
  // then a read-only mount and a full disk, which fail a write for root too.
  if (::geteuid() != 0) {
    TempDir dir;
    auto path = dir / "settings.json";
    save_settings_json(path, json{{"k", 1}});
    // Read and execute still let the folder be listed and entered, but no file can be created or
    // renamed in it.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_THROW(save_settings_json(path, json{{"k", 2}}), std::runtime_error);
    // Write permission comes back before dir goes out of scope, because entries cannot be removed
    // from a folder without it.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(read_file(path), "{\n  \"k\": 1\n}");
  }
  for (test::BrokenDisk kind : {test::BrokenDisk::kReadOnly, test::BrokenDisk::kFull}) {
    SCOPED_TRACE(test::describe(kind));
    TempDir dir;
    auto path = dir / "settings.json";
    save_settings_json(path, json{{"k", 1}});
    // The lambda reports through its return value: 1 when the save went through, 2 when the old
    // content is gone, 3 when an extra file is left, 0 when it all held.
    const int status = test::run_with_private_mounts([&] {
      test::break_disk(dir.path(), kind);
      try {
        // The padding makes the new text over 8 KiB, against a dozen or so bytes for the old one,
        // so a few spare bytes on the full disk cannot let the save through.
        save_settings_json(path, json{{"k", 2}, {"padding", std::string(8192, 'p')}});
        std::fprintf(stderr, "the save did not fail\n");
        return 1;
      } catch (const std::runtime_error&) {
      }
      if (read_file(path) != "{\n  \"k\": 1\n}") return 2;
      // Nothing half-written is left beside it.
      for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name != "settings.json" && name != ".filler") return 3;
      }
      return 0;
    });
    // Root gets no skip: for root this status goes on to the check below and fails. A skip leaves
    // the whole test, so the remaining kind is not tried either.
    if (status == test::kNoMountNamespace && ::geteuid() != 0) GTEST_SKIP() << "no mount namespace for this user";
    EXPECT_EQ(status, 0);
  }
}

TEST(AtomicWrite, LeftoversOfInterruptedSavesAreRemoved) {
  TempDir dir;
  auto path = dir / "identities.json";
  save_settings_json(path, json{{"k", 1}});
  // What a save killed before its rename leaves, and names that only look alike.
  for (const char* name : {".identities.json.tmp123", ".identities.json.tmp9"}) test::write_file(dir / name, "{");
  // Near misses, in order: a suffix that is not a number, no suffix, no leading dot, and a
  // leftover that belongs to another file.
  for (const char* name : {".identities.json.tmpx", ".identities.json.tmp", "identities.json.tmp1",
                           ".option_profiles.json.tmp5"}) {
    test::write_file(dir / name, "keep");
  }
  EXPECT_EQ(remove_interrupted_writes(path), 2);
  EXPECT_FALSE(std::filesystem::exists(dir / ".identities.json.tmp123"));
  EXPECT_FALSE(std::filesystem::exists(dir / ".identities.json.tmp9"));
  EXPECT_EQ(read_file(path), "{\n  \"k\": 1\n}");
  EXPECT_TRUE(std::filesystem::exists(dir / ".identities.json.tmpx"));
  EXPECT_TRUE(std::filesystem::exists(dir / ".option_profiles.json.tmp5"));
  // A missing folder counts as nothing to remove and does not throw.
  EXPECT_EQ(remove_interrupted_writes(dir / "missing-folder/identities.json"), 0);
}

TEST(AtomicWrite, FailureWhenTargetIsAFolder) {
  TempDir dir;
  // The inner folder makes the target a folder with content, which must survive the refused save.
  std::filesystem::create_directories(dir / "settings.json/inner");
  EXPECT_THROW(save_settings_json(dir / "settings.json", json::object()), std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "settings.json/inner"));
}

TEST(KeepAside, MovesTheFileUnderANewName) {
  TempDir dir;
  auto path = dir / "identities.json";
  test::write_file(path, "not json");
  auto moved = keep_aside(path);
  ASSERT_TRUE(moved);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(read_file(*moved), "not json");
  EXPECT_NE(moved->filename().string().find("identities.json.bad-"), std::string::npos);
  test::write_file(path, "again");
  // The same name is set aside twice in quick succession; a repeated target name would overwrite
  // the first kept file.
  auto second = keep_aside(path);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *moved);
  EXPECT_FALSE(keep_aside(dir / "missing.json"));
}

// The JSON parser alone reads up to a NUL byte and ignores the rest, so each
// of these would load as the map or text before the NUL.
TEST(SettingsJson, TextHoldingANulByteIsRefused) {
  using namespace std::string_literals;
  // The s suffix keeps the NUL in the string: "{}\0"s is 3 bytes long, where a plain literal would
  // end after 2. The brackets behind it exceed the nesting limit by 10.
  const std::string deep_after_nul = "{}\0"s + std::string(kMaxSettingsNesting + 10, '[');
  for (const std::string& text : {"{}\0"s, "{\"servers\": {}}\0{\"servers\": 1}"s, "\"a\0b\""s, "\0"s,
                                  deep_after_nul}) {
    EXPECT_TRUE(holds_nul(text));
    EXPECT_THROW(parse_settings_json(text), std::runtime_error) << text.size() << " bytes";
  }
  // The escape is six ordinary characters, so the text holds no NUL byte although the parsed value
  // does.
  EXPECT_FALSE(holds_nul("{\"a\": \"\\u0000\"}"));
  EXPECT_EQ(parse_settings_json("{\"a\": \"\\u0000\"}"), (json{{"a", "\0"s}}));
}

}  // namespace
}  // namespace tarvoss
