/*
 * Follows an export file through its life: records are stripped and built into a document, written
 * to disk, loaded back, compared with what is stored, and turned into text for display. The loader
 * reports a bad file as an empty optional, while the builder throws a ValidationError with a
 * reason. Matching works on plain json records, so those tests need neither files nor a settings
 * store. Tests that format a time first set the process time zone, because the result depends on
 * it.
 */
#include "core/sharing/export_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "core/config/config_schemas.h"
#include "support/temp_dir.h"

namespace tarvoss::sharing {
namespace {

using ::testing::ElementsAre;
using tarvoss::test::read_file;
using tarvoss::test::TempDir;
using tarvoss::test::write_file;
namespace fs = std::filesystem;

// Fills the places an export has to blank, namely the refresh token with its expiry, the last
// account id and the certificate, beside data that may travel, such as the password and a changed
// volume. The account is keyed by its own account_id.
json stored_server() {
  json server = config::make_server_record("Caf\u00e9 Games", "games.example.org", 9000, "our notes");
  json account = config::make_account_record("Bob", "pw1", "refresh-secret", 1700000000, "bob@example.org", "n");
  server["accounts"][account["account_id"].get<std::string>()] = account;
  server["last_account_id"] = account["account_id"];
  server["options_profile"]["audio"]["music_volume"] = 55;
  server["trusted_certificate"] = {{"fingerprint", "ab"}, {"pem", "P"}, {"host", "h"}, {"common_name", "c"}};
  return server;
}

// With both flags on, password, e-mail and options travel, but the tokens, last account id and
// certificate do not. With both off, accounts is an empty object and the options are the defaults.
// Blanked fields stay present as empty or null, so the record keeps its shape.
TEST(ExportFile, ExportedServerCarriesOnlyWhatWasChosen) {
  const json stored = stored_server();
  // Copied before the build, so that the comparison catches an implementation that strips the
  // secrets from the stored record itself.
  const json before = stored;
  const std::string account_id = stored["accounts"].begin().key();

  const json full = build_export_server(stored, true, true);
  EXPECT_EQ(stored, before);
  const json& account = full["accounts"][account_id];
  EXPECT_EQ(account["password"], "pw1");
  EXPECT_EQ(account["refresh_token"], "");
  EXPECT_TRUE(account["refresh_expires_at"].is_null());
  EXPECT_EQ(account["email"], "bob@example.org");
  EXPECT_EQ(full["options_profile"]["audio"]["music_volume"], 55);
  EXPECT_TRUE(full["last_account_id"].is_null());
  EXPECT_TRUE(full["trusted_certificate"].is_null());
  // Keys are compared in sequence and not as a set, which fixes the field order too. An object
  // type that sorts its keys would put "accounts" first and fail here.
  std::vector<std::string> keys;
  for (const auto& [key, value] : full.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("server_id", "name", "host", "port", "notes", "accounts", "last_account_id",
                                "options_profile", "trusted_certificate"));

  const json bare = build_export_server(stored, false, false);
  EXPECT_EQ(bare["accounts"], json::object());
  EXPECT_EQ(bare["options_profile"], config::default_options_profile());
  EXPECT_TRUE(bare["trusted_certificate"].is_null());
}

TEST(ExportFile, WrittenFileIsPrivateAsciiAndLoadsBack) {
  TempDir tmp;
  const fs::path path = tmp / kExportFileName;
  // An older file with mode 0644 already sits at the target, so the check for 0600 below proves
  // that overwriting does not inherit the old permissions.
  write_file(path, "an older export, readable by anyone");
  ::chmod(path.c_str(), 0644);
  const json document = build_export_document("For \u00c5sa", 1700000000, {build_export_server(stored_server(), true, true)});
  write_export_file(path, document);

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = read_file(path);
  // The one letter outside ASCII must reach the file as a six-character escape and not as its two
  // UTF-8 bytes; loading turns it back into the letter.
  EXPECT_NE(text.find("\"description\": \"For \\u00c5sa\""), std::string::npos) << text;
  // The loop variable must be unsigned: where plain char is signed, a byte such as 0xC3 is
  // negative and would pass the comparison unnoticed.
  for (unsigned char c : text) ASSERT_LT(c, 0x80);
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.find("refresh-secret"), std::string::npos);

  const auto loaded = try_load_export_file(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, document);
  EXPECT_EQ(export_description(*loaded), "For \u00c5sa");
  EXPECT_EQ(export_timestamp(*loaded), 1700000000);
}

TEST(ExportFile, DocumentThatBreaksTheRecordIsRefusedWithItsReason) {
  EXPECT_THROW(build_export_document("  ", 1, {build_export_server(stored_server(), false, false)}),
               config::ValidationError);
  // Written out as try and catch because the message is checked as well as the type; FAIL is
  // reached only when nothing was thrown.
  try {
    build_export_document("d", 1, {});
    FAIL() << "no servers accepted";
  } catch (const config::ValidationError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("servers cannot be empty"));
  }
}

// Every text goes through the same file name, and the loads column says whether a value comes
// back. A server needs few fields: rows with just a host load, and a port may be text with spaces
// around the digits, but not "80a".
TEST(ExportFile, LoaderRefusesBadFilesAndKeepsExtraKeys) {
  const std::string server = R"({"name": "S", "host": "h", "port": 8000})";
  // Ends inside the open servers list, so a row adds its servers and closes with "]}".
  const std::string good_head = R"({"description": "d", "timestamp": 5, "servers": [)";
  // Wraps a 0 in 200 arrays. The text sits under an unknown key, and such keys are otherwise
  // accepted, so nesting depth is what this row tests.
  std::string deep = "0";
  for (int i = 0; i < 200; ++i) deep = "[" + deep + "]";
  struct Case {
    const char* what;
    std::string text;
    bool loads;
  };
  // The host limit is tried on both sides: kMaxCredentialBytes loads, one byte more does not. The
  // rows with 5000 bytes rely on that limit being smaller than 5000. A repeated key is refused at
  // the top and inside a server, where an ordinary JSON parse would quietly keep one of the
  // values.
  const Case cases[] = {
      {"valid", good_head + server + "]}", true},
      {"extra top-level key", R"({"future": {"x": 1}, "description": "d", "timestamp": 5, "servers": [)" + server + "]}",
       true},
      {"port as text", good_head + R"({"host": "h", "port": " 9000 "}]})", true},
      {"not JSON", "description: d", false},
      {"empty file", "", false},
      {"a list", "[" + server + "]", false},
      {"blank description", R"({"description": " \t", "timestamp": 5, "servers": [)" + server + "]}", false},
      {"description not text", R"({"description": 7, "timestamp": 5, "servers": [)" + server + "]}", false},
      {"no timestamp", R"({"description": "d", "servers": [)" + server + "]}", false},
      {"timestamp as text", R"({"description": "d", "timestamp": "now", "servers": [)" + server + "]}", false},
      {"empty servers", good_head + "]}", false},
      {"servers as a map (another layout)", R"({"description": "d", "timestamp": 5, "servers": {"a": )" + server + "}}",
       false},
      {"port with letters", good_head + R"({"host": "h", "port": "80a"}]})", false},
      {"account password not text", good_head + R"({"host": "h", "accounts": {"a": {"password": 1}}}]})", false},
      {"deeply nested", R"({"x": )" + deep + R"(, "description": "d", "timestamp": 5, "servers": [)" + server + "]}",
       false},
      {"key twice", R"({"description": "d", "description": "e", "timestamp": 5, "servers": [)" + server + "]}", false},
      {"key twice in a server", good_head + R"({"host": "h", "host": "evil"}]})", false},
      {"invalid UTF-8", good_head + "{\"name\": \"\xff\xfe\"}]}", false},
      {"trailing junk", good_head + server + "]} {}", false},
      {"host as long as allowed", good_head + R"({"host": ")" + std::string(kMaxCredentialBytes, 'h') + "\"}]}", true},
      {"host too long", good_head + R"({"host": ")" + std::string(kMaxCredentialBytes + 1, 'h') + "\"}]}", false},
      {"username too long",
       good_head + R"({"host": "h", "accounts": {"a": {"username": ")" + std::string(5000, 'u') + "\"}}}]}", false},
      {"password too long",
       good_head + R"({"host": "h", "accounts": {"a": {"password": ")" + std::string(5000, 'p') + "\"}}}]}", false},
      {"e-mail too long",
       good_head + R"({"host": "h", "accounts": {"a": {"email": ")" + std::string(5000, 'e') + "\"}}}]}", false},
  };
  TempDir tmp;
  for (const Case& c : cases) {
    const fs::path path = tmp / "case.json";
    write_file(path, c.text);
    const auto loaded = try_load_export_file(path);
    EXPECT_EQ(loaded.has_value(), c.loads) << c.what;
    // The label becomes a std::string because == on two char pointers would compare addresses.
    // Testing loaded first keeps the line below from reading an empty optional.
    if (loaded && std::string(c.what) == "extra top-level key") {
      EXPECT_EQ((*loaded)["future"]["x"], 1);
    }
  }
  EXPECT_FALSE(try_load_export_file(tmp / "missing.json"));
  EXPECT_FALSE(try_load_export_file(tmp.path()));  // a folder

  // A huge file is refused without being read in.
  const fs::path huge = tmp / "huge.json";
  // Well-formed JSON whose notes alone are kMaxExportFileBytes long, so the text around them
  // pushes the file over the limit. Long notes are no ground for refusal in themselves, which
  // leaves the total size.
  std::string text = good_head + R"({"host": "h", "notes": ")";
  text.append(kMaxExportFileBytes, 'a');
  write_file(huge, text + "\"}]}");
  EXPECT_FALSE(try_load_export_file(huge));
}

TEST(ExportFile, TimestampInLocalTime) {
  const char* old_tz = std::getenv("TZ");
  // The value is copied because the setenv calls below may invalidate the pointer from getenv.
  // After this, old_tz serves only to tell a variable that was set from one that was not.
  const std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(format_export_timestamp(0), "January 01, 1970 at 12:00 AM");
  // The moment is 22:13:20 in UTC. Tokyo is nine hours ahead, so the same number falls on the next
  // day at 07:13. Each change of TZ needs its tzset call before the next formatting.
  EXPECT_EQ(format_export_timestamp(1700000000), "November 14, 2023 at 10:13 PM");
  ::setenv("TZ", "Asia/Tokyo", 1);
  ::tzset();
  EXPECT_EQ(format_export_timestamp(1700000000), "November 15, 2023 at 07:13 AM");
  // At either end of the 64-bit range the year no longer fits into a struct tm, so a fixed text
  // stands in for the date.
  EXPECT_EQ(format_export_timestamp(INT64_MAX), "Unknown date");
  EXPECT_EQ(format_export_timestamp(INT64_MIN), "Unknown date");
  if (old_tz) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// An empty or absent host matches nothing, although stored server b has an empty host as well;
// otherwise unrelated incomplete records would be paired.
TEST(ExportFile, ServersMatchByHostWithoutCase) {
  const json stored = {{"a", {{"host", "Games.Example.org"}}},
                       {"b", {{"host", ""}}},
                       {"c", {{"host", "games.example.ORG"}}},
                       {"d", {{"host", "wss://other.org"}}}};
  const json imported = json::array({{{"host", "GAMES.example.org"}},
                                     {{"host", ""}},
                                     json::object(),
                                     {{"host", "other.org"}},
                                     {{"host", "WSS://other.org"}},
                                     {{"host", " games.example.org"}}});
  // The result is keyed by position in the imported array and holds the stored id. Servers without
  // a match keep an entry with nullopt, hence six entries for six servers.
  const auto matches = match_servers(imported, stored);
  ASSERT_EQ(matches.size(), 6u);
  EXPECT_EQ(matches.at(0), "c");  // the later of two equal hosts
  EXPECT_EQ(matches.at(1), std::nullopt);
  EXPECT_EQ(matches.at(2), std::nullopt);
  EXPECT_EQ(matches.at(3), std::nullopt);  // the scheme is part of the host
  EXPECT_EQ(matches.at(4), "d");
  EXPECT_EQ(matches.at(5), std::nullopt);  // no trimming
}

// i1 finds s1 because "BOB" and "Bob" are the same name, but "PW" against "pw" is a change. An
// empty username matches nothing, so i3 counts as new despite s3. i2 is unchanged, since its empty
// e-mail equals the absent one in s2, and i4 differs only in notes, which are not compared.
TEST(ExportFile, AccountsMatchByNameAndCompareSecretsExactly) {
  const json stored = {{"s1", {{"username", "Bob"}, {"password", "pw"}, {"email", "b@x"}}},
                       {"s2", {{"username", "carol"}, {"password", "pw"}}},
                       {"s3", {{"username", ""}, {"password", "pw"}}},
                       {"s4", {{"username", "dave"}, {"password", "pw"}, {"notes", "stored"}}}};
  const json imported = {{"i1", {{"username", "BOB"}, {"password", "PW"}, {"email", "new@x"}}},
                         {"i2", {{"username", "Carol"}, {"password", "pw"}, {"email", ""}}},
                         {"i3", {{"username", ""}, {"password", "pw"}}},
                         {"i4", {{"username", "dave"}, {"password", "pw"}, {"notes", "other"}}},
                         {"i5", {{"username", "erin"}}}};
  const AccountComparison result = find_changed_accounts(imported, stored);
  ASSERT_EQ(result.new_accounts.size(), 2u);
  EXPECT_EQ(result.new_accounts[0], imported["i3"]);
  EXPECT_EQ(result.new_accounts[1], imported["i5"]);
  ASSERT_EQ(result.changed.size(), 1u);
  EXPECT_EQ(result.changed[0].existing_id, "s1");
  EXPECT_EQ(result.changed[0].existing, stored["s1"]);
  EXPECT_THAT(result.changed[0].changed_fields, ElementsAre("password", "email"));
}

// Lower-casing byte by byte would not pass this table: one letter may fold to two, and a letter
// with a separate combining accent must equal the single composed letter.
TEST(ExportFile, NamesAndHostsMatchWithoutCaseInEveryScript) {
  struct Case {
    const char* stored;
    const char* imported;
    bool same;
  };
  const Case cases[] = {
      {"\u0161imon", "\u0160imon", true},                       // šimon, Šimon
      {"\u0394\u03ae\u03bc\u03b7\u03c4\u03c1\u03b1", "\u0394\u0389\u039c\u0397\u03a4\u03a1\u0391", true},  // Greek
      {"\u0436\u0435\u043d\u044f", "\u0416\u0415\u041d\u042f", true},  // Cyrillic
      {"stra\u00dfe", "STRASSE", true},                          // ß folds to ss
      {"\u0161imon", "S\u030cimon", true},                      // a letter and a combining caron
      {"\u0161imon", "simon", false},                           // the accent still counts
      {"bob", "bob ", false},                                    // no trimming
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " / " + c.imported);
    const json stored_accounts = {{"s1", {{"username", c.stored}, {"password", "pw"}}}};
    const json imported_accounts = {{"i1", {{"username", c.imported}, {"password", "pw"}}}};
    const AccountComparison accounts = find_changed_accounts(imported_accounts, stored_accounts);
    EXPECT_EQ(accounts.new_accounts.empty(), c.same);  // a match is neither new nor changed here
    EXPECT_TRUE(accounts.changed.empty());

    // The same pairs run through match_servers, so both lookups have to follow one rule. With the
    // suffix added, the space of "bob " lies inside the host and no longer at its end.
    const json stored_servers = {{"a", {{"host", std::string(c.stored) + ".example"}}}};
    const json imported_servers = json::array({{{"host", std::string(c.imported) + ".example"}}});
    EXPECT_EQ(match_servers(imported_servers, stored_servers).at(0).has_value(), c.same);
  }
}

// A port absent from the stored record counts as 8000: the third row shows "8000 -> 9000" without
// a stored port, and the fourth finds no difference. Text ports are compared as numbers, so "
// 8000" equals 8000. The display puts the stored value first and uses one line per field.
TEST(ExportFile, ServerInfoDifferences) {
  struct Case {
    json imported, stored;
    bool differs;
    std::string display;
  };
  const Case cases[] = {
      {{{"name", "A"}, {"port", 9000}}, {{"name", "A"}, {"port", 8000}}, true, "Port: 8000 -> 9000"},
      {{{"name", "B"}}, {{"name", "A"}, {"port", 8000}}, true, "Name: A -> B"},
      {{{"name", "B"}, {"port", "9000"}}, {{"name", "A"}}, true, "Name: A -> B\nPort: 8000 -> 9000"},
      {{{"port", 8000}}, json::object(), false, ""},
      {{{"name", "A"}, {"port", " 8000"}}, {{"name", "A"}, {"port", 8000}}, false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(server_info_differs(c.imported, c.stored), c.differs) << c.imported.dump();
    EXPECT_EQ(build_server_info_display(c.imported, c.stored), c.display) << c.imported.dump();
  }
}

// Default options, an unknown option group and different notes do not make an import worth
// offering. Changed options, an additional account or a new name each do.
TEST(ExportFile, MeaningfulChangesAndOptionProfiles) {
  json stored = {{"name", "A"}, {"port", 8000}, {"accounts", {{"s", {{"username", "bob"}, {"password", "pw"}}}}}};
  json same = stored;
  same["options_profile"] = config::default_options_profile();
  same["options_profile"]["social"] = {{"chat", true}};  // a group the small profile does not keep
  same["notes"] = "notes are not compared";
  EXPECT_FALSE(has_options_profile_data(same));
  EXPECT_FALSE(has_meaningful_changes(same, stored));

  json louder = same;
  louder["options_profile"]["audio"]["music_volume"] = 70;
  EXPECT_TRUE(has_options_profile_data(louder));
  stored["options_profile"] = louder["options_profile"];
  EXPECT_TRUE(has_meaningful_changes(louder, stored));  // counts even when equal to the stored one

  // Both variants below start from same, whose options count as no data, so the added account and
  // the new name are each tested alone.
  json more = same;
  more["accounts"]["x"] = {{"username", "carol"}};
  EXPECT_TRUE(has_meaningful_changes(more, stored));
  json renamed = same;
  renamed["name"] = "B";
  EXPECT_TRUE(has_meaningful_changes(renamed, stored));
}

// Empty imported notes add no header at all, and empty stored notes get the block without a blank
// line before it. UTC is set because the header contains a local time.
TEST(ExportFile, ImportedNotesAreAppendedUnderAHeader) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(append_imported_notes("mine", "", "d", 0), "mine");
  EXPECT_EQ(append_imported_notes("", "theirs", "Trip", 0),
            "Imported Notes From Export (Trip, January 01, 1970 at 12:00 AM):\ntheirs");
  EXPECT_EQ(append_imported_notes("mine", "theirs", "Trip", 0),
            "mine\n\nImported Notes From Export (Trip, January 01, 1970 at 12:00 AM):\ntheirs");
  ::unsetenv("TZ");
  ::tzset();
}

// The cap counts characters and not bytes, and the ellipsis comes on top of it: "abcd" with a cap
// of 3 becomes four characters. Text exactly as long as the cap is returned unchanged.
TEST(ExportFile, LongTextIsCappedWhereShownOrStored) {
  struct Case {
    std::string text;
    size_t max;
    std::string capped;
  };
  const Case cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc\u2026"},
      {"\u0161\u0161\u0161", 2, "\u0161\u0161\u2026"},  // cut between characters, never inside one
      {"", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(capped_text(c.text, c.max), c.capped) << c.text;

  // A file whose name, notes and description are a megabyte each loads; what
  // is shown and what an import would store is capped.
  const std::string huge(1'000'000, 'x');
  TempDir tmp;
  write_file(tmp / "long.json", json({{"description", huge},
                                      {"timestamp", 0},
                                      {"servers", json::array({{{"name", huge}, {"host", "h"}, {"notes", huge}}})}})
                                    .dump());
  const auto loaded = try_load_export_file(tmp / "long.json");
  ASSERT_TRUE(loaded);
  const json& server = (*loaded)["servers"][0];
  const std::string capped = std::string(kMaxShownChars, 'x') + "\u2026";
  EXPECT_EQ(display_name(server), capped);
  EXPECT_EQ(imported_name(server), capped);
  EXPECT_EQ(export_description(*loaded), capped);
  EXPECT_EQ(build_server_info_display(server, {{"name", "Mine"}}), "Name: Mine -> " + capped);

  // Notes: one capped block per file, however often it is imported.
  const std::string once = append_imported_notes("mine", huge, huge, 0);
  // Allows for the capped notes and the capped description, plus another kMaxShownChars for
  // "mine", the fixed words and the date.
  EXPECT_LT(once.size(), kMaxImportedNotesChars + 2 * kMaxShownChars);
  // The ellipsis takes three bytes in UTF-8, so the last five letters begin eight bytes before the
  // end.
  EXPECT_EQ(once.substr(once.size() - 3 - 5, 5), "xxxxx");  // the notes end in "…"
  EXPECT_EQ(once.substr(once.size() - 3), "\u2026");
  // The same block is not added twice, yet other notes under the same header are, so the check for
  // a repeat has to look beyond the header.
  EXPECT_EQ(append_imported_notes(once, huge, huge, 0), once);
  EXPECT_NE(append_imported_notes(once, "other", huge, 0), once);
}

// An absent name reads "Unknown", while an empty one stays empty. The line break, the escape
// character and the tab each become one space, so the name stays on one line and cannot start a
// terminal sequence; letters outside ASCII are kept.
TEST(ExportFile, DisplayNamesOfHostileRecords) {
  EXPECT_EQ(display_name(json::object()), "Unknown");
  EXPECT_EQ(display_name({{"name", ""}}), "");
  EXPECT_EQ(display_name({{"name", "Evil\nName\x1b[2J\t!"}}), "Evil Name [2J !");
  EXPECT_EQ(display_name({{"name", "\u00c5sa"}}), "\u00c5sa");
}

}  // namespace
}  // namespace tarvoss::sharing
