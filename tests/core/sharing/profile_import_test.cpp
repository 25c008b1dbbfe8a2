/*
 * Runs whole imports against a ConfigManager in a temporary folder and a credential store held in
 * memory. A test builds a document, lists its servers with import_entries, sets the choices on
 * those entries and hands them to import_profiles with a resolver that answers account conflicts.
 * Results are often read through a second manager opened on the same folder and secrets, which
 * sees only what was saved. The failure tests snapshot files, secrets and memory beforehand and
 * compare them after the import has failed.
 */
#include "core/sharing/profile_import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <map>
#include <set>
#include <mutex>
#include <tuple>

#include "core/common/logging.h"
#include "core/config/config_manager.h"
#include "core/config/config_schemas.h"
#include "core/sharing/export_file.h"
#include "support/temp_dir.h"

namespace tarvoss::sharing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tarvoss::test::read_file;
using tarvoss::test::TempDir;
namespace fs = std::filesystem;

// A credential store whose contents a test can compare, and which can be told
// to fail after a number of writes.
class RecordingSecrets : public config::CredentialStore {
 public:
  using Map = std::map<std::tuple<std::string, std::string, std::string>, std::string>;
  // An absent entry gives nullopt, which a caller can tell from a stored empty string.
  std::optional<std::string> read_secret(const std::string& s, const std::string& a, const std::string& k) override {
    std::lock_guard lock(mutex_);
    auto it = secrets_.find({s, a, k});
    return it == secrets_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void write_secret(const std::string& s, const std::string& a, const std::string& k, const std::string& v) override {
    std::lock_guard lock(mutex_);
    // The counter is compared before it is lowered. After fail_after(3), three writes pass and the
    // fourth throws, leaving the counter at -1; later writes pass again, which gives a rollback
    // the chance to restore what was there.
    if (writes_left_ && (*writes_left_)-- == 0) throw std::runtime_error("keyring locked");
    // Both refusals come before the map is touched, so a failed write leaves the old value in
    // place.
    refuse_for_good();
    secrets_[{s, a, k}] = v;
  }
  // Deletions do not use up the write counter; only the limit on changes can refuse them. Erasing
  // an absent key has no effect on the map but still costs one change.
  void delete_secret(const std::string& s, const std::string& a, const std::string& k) override {
    std::lock_guard lock(mutex_);
    refuse_for_good();
    secrets_.erase({s, a, k});
  }
  // Returns a copy made under the lock, so a snapshot taken before an import stays as it was while
  // the store goes on changing.
  Map all() const {
    std::lock_guard lock(mutex_);
    return secrets_;
  }
  // Passing nullopt switches the failure off again.
  void fail_after(std::optional<int> writes) {
    std::lock_guard lock(mutex_);
    writes_left_ = writes;
  }
  // Every change (write or deletion) after the next `changes` fails.
  void fail_every_change_after(std::optional<int> changes) {
    std::lock_guard lock(mutex_);
    changes_left_ = changes;
  }

 private:
  // Unlike the write counter, this one stays at zero once it gets there, so each later change
  // throws until the limit is replaced. The caller must already hold mutex_, which cannot be
  // locked twice by one thread.
  void refuse_for_good() {
    if (!changes_left_) return;
    if (*changes_left_ == 0) throw std::runtime_error("keyring locked for good");
    --*changes_left_;
  }
  // Mutable so that all(), which is const, can lock it.
  mutable std::mutex mutex_;
  Map secrets_;
  std::optional<int> writes_left_;
  std::optional<int> changes_left_;
};

// Accounts must be keyed by account_id, as accounts_of returns them. Port 8000 and empty notes are
// the starting point; tests overwrite single fields afterwards.
json server_doc(const std::string& name, const std::string& host, json accounts = json::object()) {
  json server = config::make_server_record(name, host, 8000, "");
  server["accounts"] = std::move(accounts);
  return server;
}

// The refresh token stays empty and its expiry unset, the state in which an export carries an
// account.
json account_doc(const std::string& username, const std::string& password, const std::string& email = "",
                 const std::string& notes = "") {
  return config::make_account_record(username, password, "", std::nullopt, email, notes);
}

// Takes the key from the record itself, so key and account_id cannot disagree. If two records had
// the same id, the later one would remain.
json accounts_of(std::initializer_list<json> list) {
  json out = json::object();
  for (const json& a : list) out[a["account_id"].get<std::string>()] = a;
  return out;
}

// Each test gets its own folder and its own secrets. open() may be called repeatedly: the managers
// share both, so a second one shows what the first has really saved, independent of its memory.
class ProfileImport : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::set_note_sink([](std::string_view) {});
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    logging::set_note_sink({});
    ::unsetenv("TZ");
    ::tzset();
  }
  std::unique_ptr<config::ConfigManager> open() {
    return std::make_unique<config::ConfigManager>(tmp_.path() / "settings", secrets_);
  }
  // Description and timestamp are the ones spelled out in header_, read in UTC; a change here
  // needs the same change there.
  json document(json servers) {
    return {{"description", "Trip"}, {"timestamp", 0}, {"servers", std::move(servers)}};
  }
  // Every listed entry chosen with the given parts.
  static std::vector<ShareEntry> choose_all(std::vector<ShareEntry> entries, bool accounts, bool options,
                                            bool info) {
    // server_checked is set whatever the flags say. With all three flags false, a new server is
    // therefore still imported, but without its accounts and options.
    for (ShareEntry& e : entries) {
      e.accounts = accounts;
      e.options = options;
      e.update_info = info;
      e.server_checked = true;
    }
    return entries;
  }

  TempDir tmp_;
  std::shared_ptr<RecordingSecrets> secrets_ = std::make_shared<RecordingSecrets>();
  const std::string header_ = "Imported Notes From Export (Trip, January 01, 1970 at 12:00 AM):\n";
};

// For imports in which no conflict may come up. A question marks the test as failed but still gets
// an answer, because ADD_FAILURE does not stop the import.
ConflictResolver never_asked() {
  return [](const std::string& user, const std::string&, const std::vector<std::string>&) {
    ADD_FAILURE() << "asked about " << user;
    return ConflictChoice::kSkip;
  };
}

// Besides ordinary data the document holds things that must not arrive as they are: a port given
// as text, unknown nested options, a certificate and an id of its own. The store is then read by a
// second manager.
TEST_F(ProfileImport, NewServerWithAccountsAndOptions) {
  auto store = open();
  json server = server_doc("Alpha", "alpha.org", accounts_of({account_doc("bob", "pw-bob", "b@x", "theirs"),
                                                              account_doc("carol", "pw-carol")}));
  server["notes"] = "server notes";
  server["port"] = "9000";
  server["options_profile"]["audio"]["music_volume"] = 64;
  server["options_profile"]["social"] = {{"junk", {{"deep", 1}}}};
  server["trusted_certificate"] = {{"fingerprint", "attacker"}};
  const json doc = document(json::array({server}));

  const auto entries = import_entries(doc, *store);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].is_new);
  EXPECT_EQ(entries[0].account_count, 2u);
  EXPECT_TRUE(entries[0].has_options);
  const ImportResult result = import_profiles(*store, doc, choose_all(entries, true, true, true), never_asked());
  ASSERT_FALSE(result.error) << *result.error;
  EXPECT_EQ(import_summary(result.counts), "Imported 1 new server, 2 new accounts.");

  // What the next start reads.
  auto again = open();
  const json& servers = again->get_all_servers();
  ASSERT_EQ(servers.size(), 1u);
  const std::string id = servers.begin().key();
  const json& stored = servers.begin().value();
  EXPECT_NE(id, server["server_id"]);  // ids of a file are never reused
  EXPECT_EQ(stored["name"], "Alpha");
  EXPECT_EQ(stored["port"], 9000);
  EXPECT_EQ(stored["notes"], "server notes");  // a new server's notes arrive as they are
  EXPECT_EQ(stored["options_profile"]["audio"]["music_volume"], 64);
  // The group itself remains, but the unknown content below it has been dropped.
  EXPECT_EQ(stored["options_profile"]["social"], json::object());
  EXPECT_TRUE(stored["trusted_certificate"].is_null());
  std::vector<std::string> names;
  for (const auto& [aid, account] : stored["accounts"].items()) {
    names.push_back(account["username"]);
    // The lookup uses the id the store gave the new server, so a password filed under the id from
    // the document would not be found. The file on disk must not contain it in plain text, as
    // checked below.
    EXPECT_EQ(secrets_->read_secret(id, aid, "password"), "pw-" + account["username"].get<std::string>());
  }
  EXPECT_THAT(names, ElementsAre("bob", "carol"));
  // The first account is bob, by the order expected just above. Notes of a new account arrive
  // without the import header, as do those of a new server.
  EXPECT_EQ(stored["accounts"].begin()->at("notes"), "theirs");
  const std::string on_disk = read_file(again->identities_path());
  EXPECT_EQ(on_disk.find("pw-bob"), std::string::npos);
  EXPECT_EQ(on_disk.find("attacker"), std::string::npos);
  EXPECT_FALSE(fs::exists(again->profiles_path()));  // option_profiles.json is never touched
}

// The server is new and checked, which is enough to add it even with update_info off. The account
// and the volume of 64 stay behind, and the summary mentions the server alone.
TEST_F(ProfileImport, NothingChosenBesidesTheServerLeavesAccountsAndOptionsBehind) {
  auto store = open();
  json server = server_doc("Alpha", "alpha.org", accounts_of({account_doc("bob", "pw")}));
  server["options_profile"]["audio"]["music_volume"] = 64;
  const json doc = document(json::array({server}));
  const ImportResult result =
      import_profiles(*store, doc, choose_all(import_entries(doc, *store), false, false, false), never_asked());
  EXPECT_EQ(import_summary(result.counts), "Imported 1 new server.");
  const json& stored = *store->get_all_servers().begin();
  EXPECT_EQ(stored["accounts"], json::object());
  EXPECT_EQ(stored["options_profile"], config::default_options_profile());
}

// One server is already stored and the other is new, so the caps are tried both when a record is
// updated and when it is created. The account on the known server conflicts by password, which
// brings the long names into a question.
TEST_F(ProfileImport, LongTextsFromTheFileAreCappedInTheStoreAndTheQuestions) {
  auto store = open();
  const std::string alpha = store->add_server("Alpha", "alpha.org", 8000, "mine");
  const std::string long_name(900, 'b');  // fits a credential field, too long to show
  store->add_account(alpha, long_name, "old");
  const std::string huge(1'000'000, 'x');
  json known = server_doc(huge, "alpha.org", accounts_of({account_doc(long_name, "new", "", huge)}));
  known["notes"] = huge;
  json fresh = server_doc(huge, "beta.org", accounts_of({account_doc("carol", "c", "", huge)}));
  fresh["notes"] = huge;
  const json doc = {{"description", huge}, {"timestamp", 0}, {"servers", json::array({known, fresh})}};
  std::vector<std::string> asked;
  const ConflictResolver resolve = [&](const std::string& user, const std::string& server_name, const auto&) {
    // Each question adds two strings, so asked[0] and asked[1] are the user and the server of the
    // first one.
    asked.push_back(user);
    asked.push_back(server_name);
    return ConflictChoice::kUpdate;
  };
  // The entries are listed anew in each round: in the second, beta.org is already stored and its
  // notes go through the update path, where a repeated block would make them grow.
  for (int round = 0; round < 2; ++round) {  // the same file twice
    const ImportResult result =
        import_profiles(*store, doc, choose_all(import_entries(doc, *store), true, false, true), resolve);
    ASSERT_FALSE(result.error) << *result.error;
  }
  const std::string shown = std::string(kMaxShownChars, 'b') + "\u2026";
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked[0], shown);
  EXPECT_EQ(asked[1], std::string(kMaxShownChars, 'x') + "\u2026");  // the name it was just given
  // Nothing stored from the file is longer than its cap, however often it comes.
  const size_t notes_cap = kMaxImportedNotesChars + 2 * kMaxShownChars + 100;
  auto reread = open();
  for (const auto& [id, server] : reread->get_all_servers().items()) {
    SCOPED_TRACE(server["host"].get<std::string>());
    // Size counts bytes while the cap counts characters. The name is plain ASCII, so only the
    // ellipsis, three bytes long, makes a difference.
    EXPECT_LE(server["name"].get<std::string>().size(), kMaxShownChars + 3);
    EXPECT_LE(server["notes"].get<std::string>().size(), notes_cap);
    for (const auto& [aid, account] : server["accounts"].items()) {
      EXPECT_LE(account["notes"].get<std::string>().size(), notes_cap);
    }
  }
}

// Alpha brings three conflicts and one new account, Beta two conflicts, Gamma a new account that
// is not chosen, and Same nothing at all. Answers are handed out in the order of the questions, so
// the order of servers and accounts in the document is part of the test.
TEST_F(ProfileImport, ExistingServersAskAboutConflictsServerByServer) {
  auto store = open();
  const std::string alpha = store->add_server("Alpha", "alpha.org", 8000, "stored notes");
  const std::string a1 = *store->add_account(alpha, "Bob", "old1", {.notes = "bob's notes"});
  const std::string a2 = *store->add_account(alpha, "carol", "old2");
  const std::string a3 = *store->add_account(alpha, "dave", "old3");
  const std::string beta = store->add_server("Beta", "beta.org", 8000);
  const std::string b1 = *store->add_account(beta, "erin", "old4");
  const std::string b2 = *store->add_account(beta, "frank", "old5");
  const std::string gamma = store->add_server("Gamma", "gamma.org", 8000);
  const std::string unchanged = store->add_server("Same", "same.org", 8000);

  // The host in capitals still finds the stored alpha.org, so this is an update and not a second
  // server. "BOB" meets the stored "Bob" in the same way.
  json alpha_doc = server_doc("Alpha Renamed", "ALPHA.org", accounts_of({account_doc("BOB", "new1", "", "hi"),
                                                                         account_doc("carol", "new2"),
                                                                         account_doc("dave", "new3"),
                                                                         account_doc("zed", "z")}));
  alpha_doc["port"] = 9000;
  alpha_doc["notes"] = "their notes";
  json beta_doc = server_doc("Beta", "beta.org", accounts_of({account_doc("erin", "new4"), account_doc("frank", "new5")}));
  json gamma_doc = server_doc("Gamma", "gamma.org", accounts_of({account_doc("x", "x")}));
  const json doc = document(json::array({alpha_doc, beta_doc, gamma_doc, server_doc("Same", "same.org")}));

  std::vector<ShareEntry> entries = import_entries(doc, *store);
  ASSERT_EQ(entries.size(), 3u);  // the unchanged server is not listed
  EXPECT_EQ(entries[0].existing_id, alpha);
  EXPECT_TRUE(entries[0].info_differs);
  EXPECT_EQ(entries[0].account_count, 4u);
  EXPECT_FALSE(entries[1].info_differs);
  entries = choose_all(entries, true, false, true);
  entries[2].accounts = false;  // Gamma chosen without its accounts: nothing to do there

  std::vector<std::string> asked;
  // One answer for each expected question: the first covers BOB alone, the second carol and also
  // dave, the third erin and also frank.
  std::vector<ConflictChoice> answers = {ConflictChoice::kUpdate, ConflictChoice::kUpdateAll,
                                         ConflictChoice::kSkipAll};
  ConflictResolver resolve = [&](const std::string& user, const std::string& server,
                                 const std::vector<std::string>& fields) {
    asked.push_back(user + "@" + server + ":" + fields.front());
    ConflictChoice answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  };
  const ImportResult result = import_profiles(*store, doc, entries, resolve);
  ASSERT_FALSE(result.error);
  // Alpha (already renamed by the import): Bob asked, carol asked (update
  // all), dave updated without a question; Beta asks again from its first
  // conflict and skips the rest.
  EXPECT_THAT(asked, ElementsAre("BOB@Alpha Renamed:password", "carol@Alpha Renamed:password", "erin@Beta:password"));
  // Alpha and Beta are the updated servers; Gamma, left without anything to do, is not counted.
  // The new account is zed, the updated ones are Bob, carol and dave, and the skipped ones erin
  // and frank.
  EXPECT_EQ(import_summary(result.counts),
            "Imported 2 updated servers, 1 new account, 3 updated accounts, 2 skipped accounts.");

  auto again = open();
  const json& stored_alpha = *again->get_server_by_id(alpha);
  EXPECT_EQ(stored_alpha["name"], "Alpha Renamed");
  EXPECT_EQ(stored_alpha["port"], 9000);
  EXPECT_EQ(stored_alpha["host"], "alpha.org");  // the host never changes
  EXPECT_EQ(stored_alpha["notes"], "stored notes\n\n" + header_ + "their notes");
  const json& bob = *again->get_account_by_id(alpha, a1);
  EXPECT_EQ(bob["username"], "Bob");  // capitals as stored
  EXPECT_EQ(bob["password"], "new1");
  EXPECT_EQ(bob["notes"], "bob's notes\n\n" + header_ + "hi");
  EXPECT_EQ((*again->get_account_by_id(alpha, a2))["password"], "new2");
  EXPECT_EQ((*again->get_account_by_id(alpha, a3))["password"], "new3");
  EXPECT_EQ((*again->get_account_by_id(alpha, a3))["notes"], "");  // empty imported notes change nothing
  // The three stored accounts and zed: the conflicting ones were changed in place and not added
  // beside the old ones.
  EXPECT_EQ(again->get_server_accounts(alpha).size(), 4u);
  EXPECT_EQ((*again->get_account_by_id(beta, b1))["password"], "old4");
  EXPECT_EQ((*again->get_account_by_id(beta, b2))["password"], "old5");
  EXPECT_EQ(again->get_server_accounts(gamma).size(), 0u);
  EXPECT_NE(again->get_server_by_id(unchanged), nullptr);
}

// Skipping bob leaves his password as it was, and yet the server counts as updated, because it was
// chosen and worked through. Only when no counter is set does the summary say that nothing
// changed.
TEST_F(ProfileImport, OnlySkippedAccountsStillCountTheServerAsUpdated) {
  auto store = open();
  const std::string alpha = store->add_server("Alpha", "alpha.org", 8000);
  store->add_account(alpha, "bob", "old");
  const json doc = document(json::array({server_doc("Alpha", "alpha.org", accounts_of({account_doc("bob", "new")}))}));
  // Closing the conflict question any other way than its buttons means skip.
  const ImportResult result = import_profiles(*store, doc, choose_all(import_entries(doc, *store), true, true, true),
                                              [](auto&&...) { return ConflictChoice::kSkip; });
  EXPECT_EQ(import_summary(result.counts), "Imported 1 updated server, 1 skipped account.");
  EXPECT_EQ(store->get_server_accounts(alpha).begin()->at("password"), "old");
  EXPECT_EQ(import_summary({}), "No changes were made.");
}

// The document borrows the ids of the stored server and account but names another host. Servers
// are matched by host, so it has to arrive as a new server with ids of its own.
TEST_F(ProfileImport, IdsOfTheFileNeverReplaceStoredRecords) {
  auto store = open();
  const std::string alpha = store->add_server("Alpha", "alpha.org", 8000);
  const std::string bob = *store->add_account(alpha, "bob", "mine");
  // A file whose ids are those of the stored records, on another host.
  json hostile = server_doc("Evil", "evil.org");
  hostile["server_id"] = alpha;
  json account = account_doc("mallory", "x");
  account["account_id"] = bob;
  hostile["accounts"][bob] = account;
  const json doc = document(json::array({hostile}));
  const ImportResult result = import_profiles(*store, doc, choose_all(import_entries(doc, *store), true, true, true),
                                              never_asked());
  ASSERT_FALSE(result.error);
  // Had the id from the document been used as the key, the new record would have replaced Alpha
  // and the count would have stayed at one.
  EXPECT_EQ(store->get_all_servers().size(), 2u);
  EXPECT_EQ((*store->get_server_by_id(alpha))["name"], "Alpha");
  EXPECT_EQ((*store->get_account_by_id(alpha, bob))["password"], "mine");
}

// Everything the store keeps, read from outside it.
struct Disk {
  std::string identities, profiles;
  RecordingSecrets::Map secrets;
  // Compares member by member, so two snapshots are equal only when both files and the whole map
  // of secrets agree.
  bool operator==(const Disk&) const = default;
};

// Prepares an import that would rename a server, extend its notes, change options and a password,
// and add both accounts and a server. That gives a rollback something to undo in the file, in the
// secrets and in memory.
class FailedImport : public ProfileImport {
 protected:
  void SetUp() override {
    ProfileImport::SetUp();
    store_ = open();
    alpha_ = store_->add_server("Alpha", "alpha.org", 8000, "notes");
    bob_ = *store_->add_account(alpha_, "bob", "old-pw");
    store_->set_client_option("audio/music_volume", 33, std::nullopt, true);
    json alpha_doc = server_doc("Alpha 2", "alpha.org", accounts_of({account_doc("bob", "new-pw", "", "n"),
                                                                     account_doc("carol", "c")}));
    alpha_doc["notes"] = "more";
    alpha_doc["options_profile"]["audio"]["music_volume"] = 90;
    json beta_doc = server_doc("Beta", "beta.org", accounts_of({account_doc("erin", "e"), account_doc("frank", "f")}));
    doc_ = document(json::array({alpha_doc, beta_doc}));
    entries_ = choose_all(import_entries(doc_, *store_), true, true, true);
    // Taken last, after the stored records have been set up, so this is the state a failed import
    // has to return to. The in-memory identities are copied separately, because a restored file
    // says nothing about what the running manager still holds.
    before_ = disk();
    memory_ = store_->identities();
  }
  Disk disk() const {
    return {read_file(store_->identities_path()), read_file(store_->profiles_path()), secrets_->all()};
  }
  // Looks at the state from three sides: the files and secrets, the manager that ran the import,
  // and a fresh manager reading the same folder.
  void expect_untouched(const ImportResult& result) {
    EXPECT_TRUE(result.error);
    EXPECT_EQ(import_summary(result.counts), "No changes were made.");
    EXPECT_TRUE(disk() == before_);
    EXPECT_EQ(store_->identities(), memory_);
    EXPECT_EQ(open()->identities(), memory_);
  }
  // Updating bob means that an existing secret is to be overwritten. With a skip, the import would
  // bring new secrets only, and restoring an old value would go untested.
  ConflictResolver update() {
    return [](auto&&...) { return ConflictChoice::kUpdate; };
  }

  std::unique_ptr<config::ConfigManager> store_;
  std::string alpha_, bob_;
  json doc_, memory_;
  std::vector<ShareEntry> entries_;
  Disk before_;
};

TEST_F(FailedImport, CredentialStoreFailingPartWayIsRolledBack) {
  // Some secrets of the import are written before the store gives up.
  secrets_->fail_after(3);
  // Only the fourth write throws. Those after it pass, so the rollback can restore the secrets and
  // the full comparison with the snapshot applies.
  const ImportResult result = import_profiles(*store_, doc_, entries_, update());
  secrets_->fail_after(std::nullopt);
  EXPECT_THAT(*result.error, HasSubstr("keyring locked"));
  expect_untouched(result);
}

TEST_F(FailedImport, CredentialStoreFailingForGoodIsReportedExactly) {
  // The keyring takes three changes and refuses every one after them, the
  // rollback's included. Whatever it keeps from the import must be named,
  // one sentence each; the file and the memory are as before.
  secrets_->fail_every_change_after(3);
  const ImportResult result = import_profiles(*store_, doc_, entries_, update());
  secrets_->fail_every_change_after(std::nullopt);
  ASSERT_TRUE(result.error);
  EXPECT_THAT(*result.error, HasSubstr("keyring locked"));
  EXPECT_EQ(import_summary(result.counts), "No changes were made.");
  EXPECT_EQ(read_file(store_->identities_path()), before_.identities);
  EXPECT_EQ(read_file(store_->profiles_path()), before_.profiles);
  EXPECT_EQ(store_->identities(), memory_);

  // The imported passwords of this document, by value: whose they are.
  const std::map<std::string, std::string> imported = {{"new-pw", "account 'bob' on server 'Alpha'"},
                                                       {"c", "account 'carol' on server 'Alpha'"},
                                                       {"e", "account 'erin' on server 'Beta'"},
                                                       {"f", "account 'frank' on server 'Beta'"}};
  // Worked out from what the credential store really holds afterwards, so the test does not depend
  // on which three changes got through. A multiset ignores the order of the sentences but still
  // notices one reported twice.
  std::multiset<std::string> expected;
  RecordingSecrets::Map after = secrets_->all();
  RecordingSecrets::Map all = before_.secrets;
  // insert leaves present keys alone, so this becomes the union of the keys before and after.
  // Secrets that were added and secrets that vanished are both visited; the values are read from
  // the two snapshots instead.
  all.insert(after.begin(), after.end());
  for (const auto& [key, ignored] : all) {
    const auto was = before_.secrets.find(key);
    const auto is = after.find(key);
    // An absent entry counts as an empty string, which lets added, changed and deleted secrets go
    // through one comparison. Equal values need no sentence.
    const std::string old_value = was == before_.secrets.end() ? "" : was->second;
    const std::string new_value = is == after.end() ? "" : is->second;
    if (old_value == new_value) continue;
    ASSERT_EQ(std::get<2>(key), "password");
    // A difference must come from the document. A stored password that was lost would show up as
    // an empty string, which is not in the map, and fail here.
    ASSERT_TRUE(imported.count(new_value)) << "unexpected value " << new_value;
    // The server is called 'Alpha' and not 'Alpha 2' as in the document, since the rename did not
    // last.
    expected.insert("The credential store still holds the imported password of " + imported.at(new_value) + ".");
  }
  EXPECT_EQ(std::multiset<std::string>(result.left_over.begin(), result.left_over.end()), expected);
  const std::string message = import_failure_message(result);
  // Which message is right depends on the outcome: the claim that changes were rolled back may
  // appear only when no imported password is left. Otherwise each leftover must start a line of
  // its own.
  if (expected.empty()) {
    EXPECT_EQ(message, "Import failed and changes were rolled back: " + *result.error);
  } else {
    EXPECT_THAT(message, ::testing::StartsWith("Import failed: " + *result.error +
                                               "\n\nThe changes could not all be rolled back:\n"));
    for (const std::string& line : expected) EXPECT_THAT(message, HasSubstr("\n" + line));
  }
}

TEST_F(FailedImport, FileThatCannotBeWrittenIsRolledBack) {
  // The new file is larger than the system lets this process write; the
  // secrets already went to the credential store.
  const auto size = fs::file_size(store_->identities_path());
  // The limit applies to the whole process, so the old one is kept and put back right after the
  // import, before the checks open files again.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Exceeding the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write fails with an error that the import can handle.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Sixteen bytes more than the present file: the old content would still fit, but not one with
  // another server and more accounts. Only the soft limit is lowered, so the process may raise it
  // again without privileges.
  small.rlim_cur = size + 16;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const ImportResult result = import_profiles(*store_, doc_, entries_, update());
  ::setrlimit(RLIMIT_FSIZE, &old);
  // Restored after the limit, so that no write can meet the default action while the small limit
  // is still in force.
  std::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(result.error);
  EXPECT_THAT(*result.error, HasSubstr("identities.json"));
  expect_untouched(result);
}

// Index 7 lies beyond the two servers of the document. The valid entries stand before the bad one,
// so the test also shows that none of their changes remain.
TEST_F(FailedImport, ChoiceOutsideTheFileChangesNothing) {
  entries_.push_back(entries_.back());
  entries_.back().index = 7;
  const ImportResult result = import_profiles(*store_, doc_, entries_, update());
  expect_untouched(result);
}

// Any number but 1 takes the plural, zero included. The summary lists just the counters that are
// not zero, so skipped accounts can stand there alone.
TEST(SharingTexts, CountsAndSummaries) {
  EXPECT_EQ(count_text(1, "account"), "1 account");
  EXPECT_EQ(count_text(3, "account"), "3 accounts");
  EXPECT_EQ(count_text(0, "account"), "0 accounts");
  EXPECT_EQ(export_summary(1), "Successfully exported 1 server.");
  EXPECT_EQ(export_summary(2), "Successfully exported 2 servers.");
  EXPECT_EQ(import_summary({.new_servers = 1, .new_accounts = 2}), "Imported 1 new server, 2 new accounts.");
  EXPECT_EQ(import_summary({.skipped_accounts = 2}), "Imported 2 skipped accounts.");
}

}  // namespace
}  // namespace tarvoss::sharing
