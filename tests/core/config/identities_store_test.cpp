/*
 * Drives ConfigManager against a real folder and a credential store held in memory, and compares
 * what the manager answers, what identities.json holds and what the credential store holds.
 * Opening a second manager over the same folder and secrets stands for a restart of the program.
 * The tests cover loading complete, incomplete and unusable files, moving secrets out of the file,
 * edits and deletions, failed saves, and use from two threads. A save has an order that several
 * tests rely on: secrets go to the credential store first, the file follows, and a failure in the
 * first step leaves the file untouched.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "config_test_support.h"
#include "core/common/json_file.h"
#include "core/common/uuid.h"
#include "core/config/config_manager.h"
#include "core/config/config_schemas.h"
#include "support/memory_only_secrets.h"
#include "support/temp_dir.h"

namespace tarvoss::config {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tarvoss::test::read_file;
using tarvoss::test::TempDir;
using tarvoss::test::write_file;
namespace fs = std::filesystem;

// Gives each test an empty temporary folder, one shared credential store and a capture of the
// notes the manager emits. The settings folder itself is not created here, so its existence shows
// whether something was written.
class IdentitiesStore : public ::testing::Test {
 protected:
  fs::path dir() const { return tmp_.path() / "settings"; }
  fs::path file() const { return dir() / "identities.json"; }
  // Calling this again builds a new manager on the same folder and the same secrets_, so what it
  // knows must have come from there.
  std::unique_ptr<ConfigManager> open() { return std::make_unique<ConfigManager>(dir(), secrets_); }
  unsigned mode_of(const fs::path& p) const {
    // Zeroed first, so a failed stat gives mode 0 and the comparison with the expected mode fails.
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
  // Tells whether a file was replaced: a save puts a new file in the place of the old one, which
  // changes the inode number even when the bytes are the same.
  ino_t inode_of(const fs::path& p) const {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_ino;
  }
  std::vector<fs::path> kept_aside() const {
    std::vector<fs::path> out;
    // The iterator throws when the folder is missing, so call this only once the settings folder
    // exists.
    for (const auto& e : fs::directory_iterator(dir())) {
      if (e.path().filename().string().starts_with("identities.json.bad-")) out.push_back(e.path());
    }
    return out;
  }

  TempDir tmp_;
  std::shared_ptr<MemoryCredentialStore> secrets_ = std::make_shared<MemoryCredentialStore>();
  test::NoteCapture notes_;
};

TEST_F(IdentitiesStore, StartsEmptyAndFirstSaveWritesThePrivateFile) {
  auto store = open();
  // Opening a store creates nothing on disk, not even the folder.
  EXPECT_FALSE(fs::exists(dir()));
  EXPECT_EQ(store->identities(), default_identities());
  EXPECT_EQ(store->get_last_server_id(), std::nullopt);

  const std::string sid = store->add_server("Caf\u00e9", "example.org", 8000);
  const std::string aid = *store->add_account(sid, "bob", "s3cret", {.refresh_token = "tok-123"});
  EXPECT_TRUE(looks_like_uuid(sid));
  EXPECT_EQ(mode_of(dir()), 0700u);
  EXPECT_EQ(mode_of(file()), 0600u);
  // SID and AID stand for the random ids. The password and refresh token given above appear as
  // empty strings, and last_server_id is null because adding a server does not select it.
  const std::string expected =
      "{\n"
      "  \"last_server_id\": null,\n"
      "  \"default_options_profile\": {\n"
      "    \"local_table\": {},\n"
      "    \"social\": {},\n"
      "    \"audio\": {\n"
      "      \"music_volume\": 20,\n"
      "      \"ambience_volume\": 20\n"
      "    },\n"
      "    \"interface\": {\n"
      "      \"invert_multiline_enter_behavior\": false,\n"
      "      \"play_typing_sounds\": true\n"
      "    }\n"
      "  },\n"
      "  \"servers\": {\n"
      "    \"SID\": {\n"
      "      \"server_id\": \"SID\",\n"
      "      \"name\": \"Caf\\u00e9\",\n"
      "      \"host\": \"example.org\",\n"
      "      \"port\": 8000,\n"
      "      \"notes\": \"\",\n"
      "      \"accounts\": {\n"
      "        \"AID\": {\n"
      "          \"account_id\": \"AID\",\n"
      "          \"username\": \"bob\",\n"
      "          \"password\": \"\",\n"
      "          \"refresh_token\": \"\",\n"
      "          \"refresh_expires_at\": null,\n"
      "          \"email\": \"\",\n"
      "          \"notes\": \"\"\n"
      "        }\n"
      "      },\n"
      "      \"last_account_id\": null,\n"
      "      \"options_profile\": {\n"
      "        \"local_table\": {},\n"
      "        \"social\": {},\n"
      "        \"audio\": {\n"
      "          \"music_volume\": 20,\n"
      "          \"ambience_volume\": 20\n"
      "        },\n"
      "        \"interface\": {\n"
      "          \"invert_multiline_enter_behavior\": false,\n"
      "          \"play_typing_sounds\": true\n"
      "        }\n"
      "      },\n"
      "      \"trusted_certificate\": null\n"
      "    }\n"
      "  }\n"
      "}";
  std::string text = read_file(file());
  // Swaps the random ids for the fixed words. The server id occurs twice, as a key and as
  // server_id, hence the repeated search; it ends because the replacement does not contain the id.
  for (auto [from, to] : {std::pair{sid, std::string("SID")}, std::pair{aid, std::string("AID")}}) {
    for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  }
  EXPECT_EQ(text, expected);
  EXPECT_EQ(secrets_->read_secret(sid, aid, "password"), "s3cret");
  EXPECT_EQ(secrets_->read_secret(sid, aid, "refresh_token"), "tok-123");
  EXPECT_TRUE(notes_.lines().empty());

  // A store-written file is read back whole, secrets included, and not rewritten.
  const ino_t before = inode_of(file());
  auto again = open();
  EXPECT_EQ(again->identities(), store->identities());
  EXPECT_EQ((*again->get_account_by_id(sid, aid))["password"], "s3cret");
  // The same inode shows that loading a complete file did not save it again.
  EXPECT_EQ(inode_of(file()), before);
  EXPECT_TRUE(notes_.lines().empty());
}

TEST_F(IdentitiesStore, IncompleteFileIsCompletedAndRewrittenAtLoad) {
  // Leaves out default_options_profile, options_profile and trusted_certificate, which the load
  // has to fill in.
  write_file(file(), R"({"last_server_id": "K", "servers": {"K": {"server_id": "K", "name": "N", "host": "h",
      "port": 9000, "notes": "", "accounts": {}, "last_account_id": null}}})");
  auto store = open();
  EXPECT_THAT(notes_.lines(), ElementsAre("Identities validated and saved."));
  json on_disk = json::parse(read_file(file()));
  // Memory and file can be compared directly because there is no account, and so no password that
  // memory holds and the file leaves blank.
  EXPECT_EQ(on_disk, store->identities());
  EXPECT_EQ(on_disk["servers"]["K"]["options_profile"], default_options_profile());
  EXPECT_TRUE(on_disk["servers"]["K"]["trusted_certificate"].is_null());
}

TEST_F(IdentitiesStore, UnusableFileGivesAnEmptyStoreAndIsKeptAsideAtTheFirstSave) {
  const std::string invalid = R"({"servers": {"K": {"port": "80a"}}})";
  // Four ways to be unusable: a port that is no number, broken JSON, valid JSON that is not an
  // object, and an empty file.
  const std::string cases[] = {invalid, "{not json", "[1, 2]", ""};
  for (const std::string& content : cases) {
    // Clears the files kept aside in the previous round, so the counts below start from zero.
    fs::remove_all(dir());
    write_file(file(), content);
    notes_.clear();
    auto store = open();
    EXPECT_TRUE(store->get_all_servers().empty()) << content;
    ASSERT_EQ(notes_.lines().size(), 1u) << content;
    EXPECT_THAT(notes_.lines()[0], StartsWith("Error loading identities: ")) << content;
    EXPECT_EQ(read_file(file()), content);  // the load wrote nothing
    EXPECT_TRUE(kept_aside().empty());

    // The first save is what moves the unusable file away; until then the player's only copy stays
    // under its own name.
    store->add_server("S", "h", 1);
    ASSERT_EQ(kept_aside().size(), 1u) << content;
    EXPECT_EQ(read_file(kept_aside()[0]), content);
    EXPECT_EQ(json::parse(read_file(file()))["servers"].size(), 1u);
    store->add_server("T", "h", 2);  // only the first save moves a file aside
    EXPECT_EQ(kept_aside().size(), 1u);
  }
}

TEST_F(IdentitiesStore, UnreadableFileIsReportedAndLeftInPlace) {
  // This also creates the settings folder as the parent.
  fs::create_directories(file());  // a folder where the file should be cannot be read
  auto store = open();
  ASSERT_EQ(notes_.lines().size(), 1u);
  EXPECT_THAT(notes_.lines()[0], StartsWith("Error loading identities: "));
  // The folder is still there after the failed load: loading neither replaces nor removes what it
  // could not read.
  EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(IdentitiesStore, SecretsLiveInTheCredentialStoreNeverInTheFile) {
  auto store = open();
  const std::string sid = store->add_server("S", "h", 8000);
  const std::string a1 = *store->add_account(sid, "ann", "pw-ann-77", {.refresh_token = "rt-ann-88"});
  const std::string a2 = *store->add_account(sid, "bob", "pw-bob-99");
  // Adds a token to an account created without one. The expiry time is no secret and is looked for
  // in the file below.
  store->update_account(sid, a2, {.refresh_token = "rt-bob-11", .refresh_expires_at = 1800000000});
  const std::string text = read_file(file());
  for (const char* secret : {"pw-ann-77", "rt-ann-88", "pw-bob-99", "rt-bob-11"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(text.find("1800000000"), std::string::npos);
  // Two accounts with a password and a refresh token each make four entries.
  EXPECT_EQ(secrets_->size(), 4u);

  // Update leaves the other fields alone.
  const json& bob = *store->get_account_by_id(sid, a2);
  EXPECT_EQ(bob["username"], "bob");
  EXPECT_EQ(bob["password"], "pw-bob-99");
  EXPECT_EQ(bob["refresh_token"], "rt-bob-11");

  // Emptying a secret removes its entry; deleting an account removes both.
  store->update_account(sid, a1, {.refresh_token = ""});
  EXPECT_EQ(secrets_->read_secret(sid, a1, "refresh_token"), std::nullopt);
  store->delete_account(sid, a1);
  EXPECT_EQ(secrets_->read_secret(sid, a1, "password"), std::nullopt);
  // The password and token of the second account remain.
  EXPECT_EQ(secrets_->size(), 2u);

  // Putting back an older copy of the record drops the secrets of accounts added since.
  const json copy = store->identities();
  // Added after the copy was taken, so the copy does not know this account.
  const std::string a3 = *store->add_account(sid, "cat", "pw-cat");
  EXPECT_EQ(secrets_->size(), 3u);
  store->set_identities(copy);
  // After this save the credential store matches the record put back: three entries become two,
  // and the account missing from the copy loses its password.
  store->save_identities();
  EXPECT_EQ(secrets_->read_secret(sid, a3, "password"), std::nullopt);
  EXPECT_EQ(secrets_->size(), 2u);

  // Deleting the server removes its accounts' secrets.
  store->delete_server(sid);
  EXPECT_EQ(secrets_->size(), 0u);
}

TEST_F(IdentitiesStore, PlainPasswordInAnOldFileIsUsedAndMovedOut) {
  // The text goes through validate_identities first, so the file is already complete. The rewrite
  // noted below is therefore due to the plain password alone.
  write_file(file(), dump_settings_json(validate_identities(json::parse(R"({"servers": {"K": {"server_id": "K",
      "accounts": {"A": {"account_id": "A", "username": "u", "password": "old-plain"}}}}})")).value));
  auto store = open();
  EXPECT_EQ((*store->get_account_by_id("K", "A"))["password"], "old-plain");
  EXPECT_THAT(notes_.lines(), ElementsAre("Identities validated and saved."));
  EXPECT_EQ(read_file(file()).find("old-plain"), std::string::npos);
  EXPECT_EQ(secrets_->read_secret("K", "A", "password"), "old-plain");
}

TEST_F(IdentitiesStore, PlainPasswordStaysInTheFileUntilTheKeyringHoldsIt) {
  write_file(file(), dump_settings_json(validate_identities(json::parse(R"({"servers": {"K": {"server_id": "K",
      "accounts": {"A": {"account_id": "A", "username": "u", "password": "old-plain"},
                   "B": {"account_id": "B", "username": "v", "password": "other-plain"}}}}})")).value));
  // Takes secrets but cannot keep them beyond the run until its back flag is set, like a keyring
  // that is out of reach.
  auto secrets = std::make_shared<tarvoss::test::MemoryOnlySecrets>();
  ConfigManager store(dir(), secrets);
  EXPECT_TRUE(store.secrets_kept_in_memory());
  // The load's rewrite keeps the only lasting copy of both.
  EXPECT_NE(read_file(file()).find("old-plain"), std::string::npos);
  // A password typed now never goes to the file in clear, and the one it
  // replaces is no longer worth keeping.
  store.update_account("K", "B", {.password = "typed-new"});
  // The two accounts now differ. B's old password was replaced, so it leaves the file and the new
  // one is held in memory; A's was not touched, so its plain text stays.
  EXPECT_EQ(read_file(file()).find("typed-new"), std::string::npos);
  EXPECT_EQ(read_file(file()).find("other-plain"), std::string::npos);
  EXPECT_NE(read_file(file()).find("old-plain"), std::string::npos);

  secrets->back = true;
  // Selecting a server changes no secret, but it triggers a save, and that save hands the waiting
  // password over and blanks it in the file.
  store.set_last_server("K");
  EXPECT_FALSE(store.secrets_kept_in_memory());
  EXPECT_EQ(read_file(file()).find("old-plain"), std::string::npos);
  EXPECT_EQ(secrets->memory.read_secret("K", "A", "password"), "old-plain");
}

TEST_F(IdentitiesStore, UnusableFileIsReportedForThePlayerAndSetAsideOnRequest) {
  // Deeper than any settings file needs: refused before anything walks it.
  std::string deep = R"({"servers": {}, "extra": )";
  // Opening and closing brackets balance, so the text is well-formed JSON and its depth is the one
  // thing wrong with it: 100000 levels against a limit of 512.
  for (int i = 0; i < 100000; ++i) deep += "[";
  for (int i = 0; i < 100000; ++i) deep += "]";
  deep += "}";
  const std::string cases[] = {"{not json", deep};
  for (const std::string& content : cases) {
    fs::remove_all(dir());
    write_file(file(), content);
    notes_.clear();
    auto store = open();
    const auto failure = store->identities_load_failure();
    // The message is cut to 40 characters because the deep text is over 200000 long.
    ASSERT_TRUE(failure) << content.substr(0, 40);
    EXPECT_EQ(failure->file, file());
    EXPECT_FALSE(failure->reason.empty());
    const auto aside = store->set_aside_unusable_identities();
    ASSERT_TRUE(aside);
    EXPECT_EQ(kept_aside(), std::vector<fs::path>{*aside});
    EXPECT_EQ(read_file(*aside), content);
    EXPECT_FALSE(fs::exists(file()));
    // A second request finds nothing left to move and returns empty.
    EXPECT_FALSE(store->set_aside_unusable_identities());  // once
    // Since the file was already set aside, this first save has nothing to move and the count
    // stays at one.
    store->add_server("S", "h", 1);
    EXPECT_EQ(kept_aside().size(), 1u);
  }
  // The notes are cleared at the start of each round, so these belong to the last case, the deep
  // one.
  EXPECT_THAT(notes_.lines().front(), HasSubstr("nested deeper than 512 levels"));
  fs::remove_all(dir());
  // A missing file is a normal first start, not a load failure.
  EXPECT_FALSE(open()->identities_load_failure());
}

TEST_F(IdentitiesStore, LastUsedServerAndAccountFollowDeletions) {
  auto store = open();
  const std::string s1 = store->add_server("One", "h", 1);
  const std::string s2 = store->add_server("Two", "h", 2);
  const std::string a = *store->add_account(s1, "u", "p");
  // Also makes s1 the last server, as the next check shows.
  store->set_last_account(s1, a);
  EXPECT_EQ(store->get_last_server_id(), s1);
  EXPECT_EQ(store->get_last_account_id(s1), a);
  store->delete_account(s1, a);
  EXPECT_EQ(store->get_last_account_id(s1), std::nullopt);
  // Deleting the account clears the remembered account but leaves the server selected.
  EXPECT_EQ(store->get_last_server_id(), s1);
  store->delete_server(s1);
  EXPECT_EQ(store->get_last_server_id(), std::nullopt);
  EXPECT_TRUE(json::parse(read_file(file()))["last_server_id"].is_null());
  // Unknown ids: set_last_* still set and save; the others do nothing.
  store->set_last_account("ghost", "x");
  EXPECT_EQ(store->get_last_server_id(), "ghost");
  EXPECT_EQ(json::parse(read_file(file()))["last_server_id"], "ghost");
  EXPECT_EQ(store->get_all_servers().size(), 1u);
  // The made-up id did not create a server entry; s2 is the one left.
  EXPECT_EQ(store->get_all_servers().begin().key(), s2);
}

TEST_F(IdentitiesStore, OperationsOnUnknownIdsWriteNothing) {
  auto store = open();
  EXPECT_EQ(store->add_account("ghost", "u", "p"), std::nullopt);
  store->update_server("ghost", {.name = "x"});
  store->update_account("ghost", "a", {.username = "x"});
  store->delete_server("ghost");
  store->delete_account("ghost", "a");
  store->set_trusted_certificate("ghost", json::object());
  store->clear_trusted_certificate("ghost");
  EXPECT_EQ(store->get_server_by_id("ghost"), nullptr);
  EXPECT_EQ(store->get_account_by_id("ghost", "a"), nullptr);
  EXPECT_TRUE(store->get_server_accounts("ghost").empty());
  EXPECT_EQ(store->get_server_url("ghost"), std::nullopt);
  EXPECT_EQ(store->get_trusted_certificate("ghost"), std::nullopt);
  EXPECT_EQ(store->get_server_display_name("ghost"), "Unknown Server");
  // A save would have created the folder, so its absence proves that none of the calls above
  // wrote.
  EXPECT_FALSE(fs::exists(dir()));
  // A port that is no number is refused before the record changes, so neither memory nor disk
  // shows a trace of the server.
  EXPECT_THROW(store->add_server("S", "h", "eighty"), ValidationError);
  EXPECT_TRUE(store->get_all_servers().empty());
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(IdentitiesStore, ServerFieldsNamesAndUrls) {
  auto store = open();
  const std::string sid = store->add_server("Name", "h", 8000);
  // An empty name is a name and is shown as it is; the fallback text is for a record without the
  // key.
  store->update_server(sid, {.name = ""});
  EXPECT_EQ(store->get_server_display_name(sid), "");
  // The pointer leads into the manager's own record, so erasing through it changes the store
  // directly, without a save.
  store->get_server_by_id(sid)->erase("name");
  EXPECT_EQ(store->get_server_display_name(sid), "Unknown Server");

  struct Case {
    const char* host;
    // Held as JSON so that a row can give the port as a number or as text.
    json port;
    const char* url;
  };
  const Case cases[] = {
      {"WSS://play.example", 9000, "wss://play.example:9000"},
      {"play.example", 8000, "ws://play.example:8000"},
      // A path from an older record goes after the port; a port in the host wins.
      {"ws://play.example/path", 8000, "ws://play.example:8000/path"},
      {"ws://h:1234", 80, "ws://h:1234"},
      {"::1", 9000, "ws://[::1]:9000"},
      {"wss://[2001:db8::1]", 9000, "wss://[2001:db8::1]:9000"},
      // What is no host at all goes on as it is, for the connection to refuse.
      {"", 8000, "ws://:8000"},
      {"HtTp://a://b", 1, "http://a://b:1"},
      {"h", "9001", "ws://h:9001"},  // update_server stores what it is given
  };
  for (const Case& c : cases) {
    store->update_server(sid, {.host = c.host, .port = c.port});
    EXPECT_EQ(store->get_server_url(sid), c.url);
  }
  // Left by the last row: the port stays a string in the record and is not converted to a number.
  EXPECT_EQ((*store->get_server_by_id(sid))["port"], "9001");
  store->get_server_by_id(sid)->erase("port");
  store->get_server_by_id(sid)->erase("host");
  // With both keys gone, the host counts as empty and the port falls back to 8000.
  EXPECT_EQ(store->get_server_url(sid), "ws://:8000");
}

TEST_F(IdentitiesStore, TrustedCertificateIsACopyKeptExactly) {
  auto store = open();
  const std::string sid = store->add_server("S", "h", 8000);
  EXPECT_EQ(store->get_trusted_certificate(sid), std::nullopt);
  const json entry = {{"fingerprint", "AA:BB"}, {"pem", "-----BEGIN-----"}, {"host", "h"}, {"common_name", "cn"}};
  store->set_trusted_certificate(sid, entry);
  std::optional<json> got = store->get_trusted_certificate(sid);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, entry);
  (*got)["fingerprint"] = "changed";
  // The changed copy must not show through in a second lookup.
  EXPECT_EQ(*store->get_trusted_certificate(sid), entry);
  EXPECT_EQ(json::parse(read_file(file()))["servers"][sid]["trusted_certificate"], entry);
  store->clear_trusted_certificate(sid);
  EXPECT_EQ(store->get_trusted_certificate(sid), std::nullopt);
  // Clearing sets the key to null and does not drop it, which is the form a new server has.
  EXPECT_TRUE(json::parse(read_file(file()))["servers"][sid]["trusted_certificate"].is_null());
}

TEST_F(IdentitiesStore, ConnectionThreadAndUiThreadShareTheStore) {
  auto store = open();
  const std::string sid = store->add_server("S", "h", 8000);
  // Both threads save 50 times, each changing a different field of the same server. If a save
  // wrote an older copy of the record over a newer one, the file could end with a value below 49.
  std::thread connection([&] {
    for (int i = 0; i < 50; ++i) {
      store->set_trusted_certificate(sid, {{"fingerprint", std::to_string(i)}});
      EXPECT_TRUE(store->get_trusted_certificate(sid));
    }
  });
  for (int i = 0; i < 50; ++i) store->update_server(sid, {.notes = std::to_string(i)});
  // The file is read only after both writers are done.
  connection.join();
  json on_disk = json::parse(read_file(file()));
  EXPECT_EQ(on_disk["servers"][sid]["trusted_certificate"]["fingerprint"], "49");
  EXPECT_EQ(on_disk["servers"][sid]["notes"], "49");
}

TEST_F(IdentitiesStore, FailedSavesAreReportedAndMemoryKept) {
  // The settings folder cannot be created under a plain file.
  write_file(tmp_.path() / "plain", "x");
  // The parent of the settings folder is a regular file, so creating the folder fails for root as
  // well.
  ConfigManager store(tmp_.path() / "plain" / "settings", secrets_);
  const std::string sid = store.add_server("S", "h", 8000);
  ASSERT_FALSE(notes_.lines().empty());
  EXPECT_THAT(notes_.lines()[0], StartsWith("Error saving identities: "));
  // The server stays in memory although it could not be written, so a later save can still store
  // it.
  EXPECT_NE(store.get_server_by_id(sid), nullptr);
  // The failure is kept for the dialog that saved, naming the file.
  auto failure = store.last_save_failure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->file, tmp_.path() / "plain" / "settings" / "identities.json");
  EXPECT_FALSE(failure->reason.empty());
  fs::remove(tmp_.path() / "plain");
  // The obstacle is gone, so this save creates the folder, and its success clears the remembered
  // failure.
  store.update_server(sid, {.notes = "now it can"});
  EXPECT_FALSE(store.last_save_failure());

}

// A keyring that takes what it is given until `failing` is set, and calls
// `on_write` (on the saving thread) before each write.
class ScriptedKeyring : public CredentialStore {
 public:
  // Reading keeps working while failing is set; writing and deleting are what break.
  std::optional<std::string> read_secret(const std::string& s, const std::string& a, const std::string& k) override {
    return memory.read_secret(s, a, k);
  }
  void write_secret(const std::string& s, const std::string& a, const std::string& k, const std::string& v) override {
    // Runs before the failure check, so the callback is called for a write that is then refused
    // too.
    if (on_write) on_write();
    if (failing) throw std::runtime_error("keyring gone");
    memory.write_secret(s, a, k, v);
  }
  void delete_secret(const std::string& s, const std::string& a, const std::string& k) override {
    if (failing) throw std::runtime_error("keyring gone");
    memory.delete_secret(s, a, k);
  }
  // Public, so a test can look at what was really stored without passing through the failure
  // switch.
  MemoryCredentialStore memory;
  // Atomic, so it can be flipped while another thread saves. on_write has no such protection and
  // must be set while no save is running.
  std::atomic<bool> failing{false};
  std::function<void()> on_write;
};

// The file is written only once the keyring has taken the secrets: when the
// keyring fails, identities.json stays as it was, the failure is kept for the
// dialog that saved, and a later save with the keyring back writes it all.
TEST_F(IdentitiesStore, AFailingKeyringLeavesTheFileAsItWas) {
  auto keyring = std::make_shared<ScriptedKeyring>();
  ConfigManager store(dir(), keyring);
  const std::string sid = store.add_server("S", "h", 8000);
  const std::string aid = *store.add_account(sid, "ann", "pw-1");
  // Taken while the keyring still works; each failing case below must leave exactly these bytes.
  const std::string before = read_file(file());
  struct Case {
    const char* what;
    std::function<std::optional<std::string>()> change;  // the error the caller sees, if it sees one
  };
  // The changes add up: none is undone between the cases, so the final save carries the new
  // password, the second account and the imported name together.
  const Case cases[] = {
      {"a changed account", [&]() -> std::optional<std::string> {
         store.update_account(sid, aid, {.username = "ann-2", .password = "pw-2"});
         return std::nullopt;
       }},
      {"a new account", [&]() -> std::optional<std::string> {
         store.add_account(sid, "bob", "pw-bob");
         return std::nullopt;
       }},
      {"an imported record", [&]() -> std::optional<std::string> {
         json record = store.identities();
         record["servers"][sid]["name"] = "imported";
         store.set_identities(record);
         return store.try_save_identities();
       }},
  };
  // Set after the first saves, so the file and the keyring both hold a good state to fall back on.
  keyring->failing = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    notes_.clear();
    const std::optional<std::string> error = c.change();
    EXPECT_EQ(read_file(file()), before);
    auto failure = store.last_save_failure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->file, file());
    EXPECT_THAT(failure->reason, HasSubstr("keyring gone"));
    EXPECT_THAT(notes_.lines().back(), StartsWith("Error saving identities: keyring gone"));
    // The other two cases go through calls that return no error, so their failure is visible only
    // in last_save_failure and the notes. try_save_identities returns the bare reason, without the
    // prefix the note has.
    if (std::string(c.what) == "an imported record") {
      ASSERT_TRUE(error);
      EXPECT_EQ(*error, "keyring gone");
    }
  }
  // The refused writes did not reach the keyring, so it still matches the unchanged file.
  EXPECT_EQ(keyring->memory.read_secret(sid, aid, "password"), "pw-1");

  keyring->failing = false;
  store.save_identities();
  EXPECT_FALSE(store.last_save_failure());
  const json on_disk = json::parse(read_file(file()));
  EXPECT_EQ(on_disk["servers"][sid]["name"], "imported");
  EXPECT_EQ(on_disk["servers"][sid]["accounts"].size(), 2u);
  // The password from the first failed case was not lost: memory held it until this save.
  EXPECT_EQ(keyring->memory.read_secret(sid, aid, "password"), "pw-2");
}

// A save writes the keyring and the file without holding the store's lock:
// a reader on another thread (the connection thread looking up the trusted
// certificate) gets its answer while the keyring is still busy, and the file
// is not yet written then.
TEST_F(IdentitiesStore, ReadersDoNotWaitForTheKeyring) {
  auto keyring = std::make_shared<ScriptedKeyring>();
  ConfigManager store(dir(), keyring);
  const std::string sid = store.add_server("S", "h", 8000);
  const json entry = {{"fingerprint", std::string(64, 'A')}, {"pem", ""}, {"host", "h"}, {"common_name", ""}};
  store.set_trusted_certificate(sid, entry);
  std::future<std::optional<json>> reader;
  // Both flags start at the value that fails the test, so a callback that does not run cannot pass
  // as success.
  bool answered_during_write = false;
  bool file_written_before_keyring = true;
  keyring->on_write = [&] {
    // A valid future means that the callback has already run; later writes are let through without
    // a second reader.
    if (reader.valid()) return;
    file_written_before_keyring = read_file(file()).find("ann") != std::string::npos;
    reader = std::async(std::launch::async, [&] { return store.get_trusted_certificate(sid); });
    // The wait is bounded: if the save held the lock, the reader could not finish until this
    // callback returned, and an unlimited wait would hang both. After 5 seconds the flag turns out
    // false and the save goes on.
    answered_during_write = reader.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  };
  store.add_account(sid, "ann", "pw");
  // Calling get() on a future without a state is undefined, so the test stops here if the callback
  // did not run.
  ASSERT_TRUE(reader.valid());
  EXPECT_TRUE(answered_during_write);
  EXPECT_FALSE(file_written_before_keyring);
  EXPECT_EQ(reader.get(), entry);
  // The account reaches the file once the save is complete, which shows that the earlier check
  // looked too soon and not in the wrong place.
  EXPECT_NE(read_file(file()).find("ann"), std::string::npos);
}

// A trusted certificate is written once: a second answer keeps the first.
TEST_F(IdentitiesStore, ATrustedCertificateIsAddedOnlyWhenNoneIsStored) {
  auto store = open();
  const std::string sid = store->add_server("S", "h", 8000);
  const json first = {{"fingerprint", std::string(64, 'A')}};
  const json second = {{"fingerprint", std::string(64, 'B')}};
  // The result tells whether the entry was stored: true for the first, false when one is present
  // or the server is unknown.
  EXPECT_TRUE(store->add_trusted_certificate(sid, first));
  EXPECT_FALSE(store->add_trusted_certificate(sid, second));
  EXPECT_FALSE(store->add_trusted_certificate("unknown", second));
  EXPECT_EQ(store->get_trusted_certificate(sid), first);
  // The refused second entry did not reach the file either.
  EXPECT_EQ(json::parse(read_file(file()))["servers"][sid]["trusted_certificate"], first);
}

}  // namespace
}  // namespace tarvoss::config
