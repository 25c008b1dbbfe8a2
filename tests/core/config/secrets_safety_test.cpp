// What the player saved survives a keyring that cannot be read and a disk
// that refuses the save.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>

#include "config_test_support.h"
#include "core/common/json_file.h"
#include "core/config/config_manager.h"
#include "support/memory_only_secrets.h"
#include "support/private_keyring.h"
#include "support/private_mounts.h"
#include "support/temp_dir.h"

namespace tarvoss::config {
namespace {

using ::testing::HasSubstr;
using tarvoss::test::read_file;
using tarvoss::test::TempDir;
using tarvoss::test::write_file;
namespace fs = std::filesystem;

// A keyring holding entries it cannot hand out while `away` (it does not
// answer) or `locked`; writes and deletions still reach it, as the real store
// keeps them and writes them through later.
class UnreadableKeyring : public CredentialStore {
 public:
  std::optional<std::string> read_secret(const std::string& s, const std::string& a, const std::string& k) override {
    if (away || locked) throw SecretsUnavailable(locked ? "the keyring is locked" : "no answer", locked);
    return memory.read_secret(s, a, k);
  }
  void write_secret(const std::string& s, const std::string& a, const std::string& k, const std::string& v) override {
    memory.write_secret(s, a, k, v);
  }
  void delete_secret(const std::string& s, const std::string& a, const std::string& k) override {
    memory.delete_secret(s, a, k);
  }
  bool lasting() const override { return !away && !locked; }
  MemoryCredentialStore memory;
  std::atomic<bool> away{false};
  std::atomic<bool> locked{false};
};

class SecretsSafety : public ::testing::Test {
 protected:
  fs::path dir() const { return tmp_.path() / "settings"; }
  fs::path file() const { return dir() / "identities.json"; }
  // One server with two accounts, both with a password and a refresh token.
  void save_two_accounts(const std::shared_ptr<CredentialStore>& secrets) {
    ConfigManager store(dir(), secrets);
    sid_ = store.add_server("S", "h", 8000);
    a1_ = *store.add_account(sid_, "ann", "pw-ann", {.refresh_token = "rt-ann", .refresh_expires_at = 99});
    a2_ = *store.add_account(sid_, "bob", "pw-bob", {.refresh_token = "rt-bob"});
    store.set_last_account(sid_, a1_);
  }
  TempDir tmp_;
  std::string sid_, a1_, a2_;
  test::NoteCapture notes_;
};

// A secret the keyring could not read at start is unknown, not empty: no
// save deletes its entry, and once the keyring answers the store reads it.
TEST_F(SecretsSafety, UnreadSecretsAreKeptThroughEverySave) {
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "locked" : "away");
    auto keyring = std::make_shared<UnreadableKeyring>();
    save_two_accounts(keyring);
    (locked ? keyring->locked : keyring->away) = true;
    ConfigManager store(dir(), keyring);
    EXPECT_EQ((*store.get_account_by_id(sid_, a1_))["password"], "");
    EXPECT_TRUE(store.is_secret_unknown(sid_, a1_, kPasswordKind));
    const std::optional<UnreadSecrets> why = store.read_unknown_secrets(sid_, a1_);
    ASSERT_TRUE(why);
    EXPECT_EQ(why->locked, locked);

    struct Save {
      const char* what;
      std::function<void()> run;
    };
    const Save saves[] = {
        {"last account", [&] { store.set_last_account(sid_, a2_); }},
        {"server edit", [&] { store.update_server(sid_, {.notes = "n"}); }},
        {"account edit without secrets", [&] { store.update_account(sid_, a1_, {.email = "a@b.c"}); }},
        {"new account", [&] { store.add_account(sid_, "cat", "pw-cat"); }},
        {"trusted certificate", [&] { store.set_trusted_certificate(sid_, {{"fingerprint", "f"}}); }},
        {"whole record", [&] { store.save_identities(); }},
    };
    for (const Save& save : saves) {
      SCOPED_TRACE(save.what);
      save.run();
      EXPECT_EQ(keyring->memory.read_secret(sid_, a1_, kPasswordKind), "pw-ann");
      EXPECT_EQ(keyring->memory.read_secret(sid_, a1_, kRefreshTokenKind), "rt-ann");
      EXPECT_EQ(keyring->memory.read_secret(sid_, a2_, kPasswordKind), "pw-bob");
      EXPECT_EQ(keyring->memory.read_secret(sid_, a2_, kRefreshTokenKind), "rt-bob");
    }
    // What the player sets or clears is known and written; the rest stays.
    store.update_account(sid_, a2_, {.password = "typed", .refresh_token = ""});
    EXPECT_EQ(keyring->memory.read_secret(sid_, a2_, kPasswordKind), "typed");
    EXPECT_EQ(keyring->memory.read_secret(sid_, a2_, kRefreshTokenKind), std::nullopt);
    EXPECT_FALSE(store.is_secret_unknown(sid_, a2_, kPasswordKind));

    // The keyring answers: the unknown secrets are read, nothing else changes.
    keyring->away = keyring->locked = false;
    EXPECT_FALSE(store.read_unknown_secrets(sid_, a1_));
    EXPECT_EQ((*store.get_account_by_id(sid_, a1_))["password"], "pw-ann");
    EXPECT_EQ((*store.get_account_by_id(sid_, a1_))["refresh_token"], "rt-ann");
    EXPECT_EQ((*store.get_account_by_id(sid_, a2_))["password"], "typed");
    EXPECT_FALSE(store.read_unknown_secrets());
    fs::remove_all(dir());
  }
}

// Deleting with a disk that refuses the save: the file keeps the server, so
// the keyring keeps its accounts' entries, and the player is told which file.
TEST_F(SecretsSafety, ADeletionTheDiskRefusedKeepsTheKeyringEntries) {
  for (tarvoss::test::BrokenDisk kind : {tarvoss::test::BrokenDisk::kReadOnly, tarvoss::test::BrokenDisk::kFull}) {
    SCOPED_TRACE(tarvoss::test::describe(kind));
    auto keyring = std::make_shared<MemoryCredentialStore>();
    save_two_accounts(keyring);
    const int status = tarvoss::test::run_with_private_mounts([&] {
      tarvoss::test::break_disk(dir(), kind);
      int failures = 0;
      auto check = [&](bool ok, const char* what) {
        if (!ok) std::fprintf(stderr, "failed: %s\n", what);
        failures += ok ? 0 : 1;
      };
      {
        ConfigManager store(dir(), keyring);
        store.delete_account(sid_, a2_);
        check(store.last_save_failure() && store.last_save_failure()->file == file(), "account: failure named");
        store.delete_server(sid_);
        check(store.get_server_by_id(sid_) == nullptr, "gone from memory");
        check(store.last_save_failure() && store.last_save_failure()->file == file(), "server: failure named");
      }
      check(keyring->read_secret(sid_, a1_, kPasswordKind) == "pw-ann", "first password kept");
      check(keyring->read_secret(sid_, a2_, kPasswordKind) == "pw-bob", "second password kept");
      check(keyring->read_secret(sid_, a1_, kRefreshTokenKind) == "rt-ann", "refresh token kept");
      // The next start finds the server with everything it needs to log in.
      ConfigManager again(dir(), keyring);
      const json* account = again.get_account_by_id(sid_, a1_);
      check(account && (*account)["password"] == "pw-ann", "logs in after a restart");
      return failures;
    });
    if (status == tarvoss::test::kNoMountNamespace && ::geteuid() != 0) GTEST_SKIP() << "no mount namespace for this user";
    EXPECT_EQ(status, 0);
    fs::remove_all(dir());
  }
  // With a disk that takes the save, the entries go.
  auto keyring = std::make_shared<MemoryCredentialStore>();
  save_two_accounts(keyring);
  ConfigManager store(dir(), keyring);
  store.delete_server(sid_);
  EXPECT_EQ(keyring->size(), 0u);
}

// With no keyring that lasts, a start does not rewrite identities.json (a
// password left in it stays as it is) and prints nothing.
TEST_F(SecretsSafety, NoRewriteAtStartWhenNothingChanged) {
  auto secrets = std::make_shared<tarvoss::test::MemoryOnlySecrets>();
  {
    ConfigManager first(dir(), secrets);
    sid_ = first.add_server("S", "h", 8000);
  }
  json record = json::parse(read_file(file()));
  record["servers"][sid_]["accounts"]["A"] = json::parse(R"({"account_id": "A", "username": "u",
      "password": "in-the-file", "refresh_token": "", "refresh_expires_at": null, "email": "", "notes": ""})");
  write_file(file(), dump_settings_json(record));
  const std::string before = read_file(file());
  struct stat old_stat {};
  ::stat(file().c_str(), &old_stat);
  for (int start = 0; start < 2; ++start) {
    notes_.clear();
    ConfigManager store(dir(), std::make_shared<tarvoss::test::MemoryOnlySecrets>());
    EXPECT_EQ((*store.get_account_by_id(sid_, "A"))["password"], "in-the-file");
    EXPECT_TRUE(notes_.lines().empty()) << notes_.lines().front();
  }
  struct stat new_stat {};
  ::stat(file().c_str(), &new_stat);
  EXPECT_EQ(new_stat.st_ino, old_stat.st_ino);
  EXPECT_EQ(read_file(file()), before);
}

// A save killed before its rename left its temporary file: the next start
// removes it and keeps the real file.
TEST_F(SecretsSafety, AStartRemovesWhatAnInterruptedSaveLeft) {
  save_two_accounts(std::make_shared<MemoryCredentialStore>());
  const std::string before = read_file(file());
  write_file(dir() / ".identities.json.tmp4242", "{\"servers\": {");
  write_file(dir() / ".option_profiles.json.tmp17", "{");
  ConfigManager store(dir(), std::make_shared<MemoryCredentialStore>());
  EXPECT_FALSE(fs::exists(dir() / ".identities.json.tmp4242"));
  EXPECT_FALSE(fs::exists(dir() / ".option_profiles.json.tmp17"));
  EXPECT_EQ(read_file(file()), before);
  EXPECT_NE(store.get_server_by_id(sid_), nullptr);
}

// The keyring box says what really happens to each kind of secret.
TEST(SecretsMessages, EachKindOfSecretIsToldWhatHappensToIt) {
  struct Case {
    const char* what;
    SecretsStatus status;
    std::vector<std::string> said, not_said;
  };
  const std::string in_keyring = "already in the keyring are not lost";
  const std::string in_memory = "kept in memory only: they are lost when Tarvoss closes";
  const std::string in_file = "still written in identities.json stay there and keep working after a restart";
  const std::string unlock = "Unlock it with your desktop's password manager";
  const Case cases[] = {
      {"all is well", {}, {}, {in_keyring, in_memory, in_file}},
      {"no Secret Service, a password left in the file",
       {.kept_in_memory = true, .reason = "no bus", .clear_text_in_file = true},
       {"did not answer (no bus)", in_memory, in_file},
       {in_keyring, unlock}},
      {"stopped with entries in it",
       {.kept_in_memory = true, .some_unknown = true, .reason = "gone"},
       {"did not answer (gone)", in_keyring, in_memory},
       {in_file, unlock}},
      {"locked", {.kept_in_memory = true, .some_unknown = true, .locked = true, .reason = "dismissed"},
       {"is locked (dismissed)", unlock, in_keyring, in_memory},
       {"did not answer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = secrets_not_stored_message(c.status);
    if (c.said.empty()) {
      EXPECT_EQ(text, "");
    }
    for (const std::string& part : c.said) EXPECT_THAT(text, HasSubstr(part));
    for (const std::string& part : c.not_said) EXPECT_EQ(text.find(part), std::string::npos) << part;
  }
  EXPECT_THAT(password_not_read_message({"dismissed", true}), HasSubstr("is locked (dismissed)"));
  EXPECT_THAT(password_not_read_message({"timeout", false}), HasSubstr("did not answer (timeout)"));
  EXPECT_THAT(password_not_read_message({"timeout", false}), HasSubstr("Tarvoss does not log in without it."));
}

// The real gnome-keyring on a private bus of its own, stopped, then locked,
// each time started (unlocked) late while the store runs: every start finds
// what was saved, whatever was saved meanwhile.
TEST(RealKeyring, NothingSavedIsLostWhenItIsStoppedLockedOrStartedLate) {
  using namespace std::chrono_literals;
  TempDir tmp;
  const int status = tarvoss::test::run_in_child([&] {
    tarvoss::test::PrivateKeyring keyring(tmp / "keyring");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring.bus_address().c_str(), 1);
    int failures = 0;
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) std::fprintf(stderr, "failed: %s\n", what.c_str());
      failures += ok ? 0 : 1;
    };
    auto answers = [] {
      return tarvoss::test::wait_until(
          [] {
            SecretServiceStore probe(2s, 0ms);
            try {
              probe.read_secret("probe", "probe", kPasswordKind);
              return true;
            } catch (const SecretsUnavailable&) {
              return false;
            }
          },
          30s);
    };
    keyring.start(true);
    if (!answers()) return 2;
    const fs::path dir = tmp / "settings";
    std::string sid, a1, a2;
    {
      ConfigManager store(dir, std::make_shared<SecretServiceStore>(2s, 0ms));
      sid = store.add_server("S", "h", 8000);
      a1 = *store.add_account(sid, "ann", "pw-ann", {.refresh_token = "rt-ann"});
      a2 = *store.add_account(sid, "bob", "pw-bob");
      check(!store.secrets_kept_in_memory(), "the keyring took the secrets");
    }
    struct Case {
      const char* what;
      bool locked;
    };
    for (const Case& c : {Case{"stopped", false}, Case{"locked", true}}) {
      const std::string at = std::string(c.what) + ": ";
      keyring.stop();
      if (c.locked) keyring.start(false);
      {
        ConfigManager store(dir, std::make_shared<SecretServiceStore>(1s, 0ms, 5s));
        check((*store.get_account_by_id(sid, a1))["password"] == "", at + "nothing read");
        check(store.is_secret_unknown(sid, a1, kPasswordKind), at + "unknown");
        const std::optional<UnreadSecrets> why = store.read_unknown_secrets(sid, a1);
        check(why && why->locked == c.locked, at + "why: " + (why ? why->reason : "nothing"));
        const SecretsStatus told = store.secrets_status();
        check(told.some_unknown && told.locked == c.locked, at + "status");
        store.set_last_account(sid, a2);
        store.update_server(sid, {.notes = c.what});
        // The keyring comes (back) while the client runs.
        keyring.start(true);
        if (!answers()) return 3;
        check(!store.read_unknown_secrets(sid, a1), at + "read once it answers");
        check((*store.get_account_by_id(sid, a1))["password"] == "pw-ann", at + "password after the late start");
        check((*store.get_account_by_id(sid, a1))["refresh_token"] == "rt-ann", at + "token after the late start");
      }
      ConfigManager next(dir, std::make_shared<SecretServiceStore>(2s, 0ms));
      check((*next.get_account_by_id(sid, a1))["password"] == "pw-ann", at + "first password at the next start");
      check((*next.get_account_by_id(sid, a2))["password"] == "pw-bob", at + "second password at the next start");
      check((*next.get_account_by_id(sid, a1))["refresh_token"] == "rt-ann", at + "token at the next start");
      check(next.get_server_by_id(sid) && (*next.get_server_by_id(sid))["notes"] == c.what, at + "the edit saved");
    }
    return failures;
  }, std::chrono::seconds(150));
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace tarvoss::config
