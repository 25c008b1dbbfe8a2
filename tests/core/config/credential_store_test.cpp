#include "core/config/credential_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "config_test_support.h"
#include "core/common/uuid.h"
#include "core/config/config_manager.h"
#include "support/temp_dir.h"

namespace tarvoss::config {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tarvoss::test::read_file;
using tarvoss::test::TempDir;

TEST(MemoryCredentials, WriteReadReplaceDelete) {
  MemoryCredentialStore store;
  EXPECT_EQ(store.read_secret("s", "a", kPasswordKind), std::nullopt);
  store.write_secret("s", "a", kPasswordKind, "one");
  store.write_secret("s", "a", kRefreshTokenKind, "tok");
  store.write_secret("s", "a", kPasswordKind, "two");
  EXPECT_EQ(store.read_secret("s", "a", kPasswordKind), "two");
  EXPECT_EQ(store.read_secret("s", "b", kPasswordKind), std::nullopt);
  store.delete_secret("s", "a", kPasswordKind);
  store.delete_secret("s", "a", kPasswordKind);  // absent: no error
  EXPECT_EQ(store.read_secret("s", "a", kPasswordKind), std::nullopt);
  // The kind is part of the key, so deleting the password leaves the token of the same account in
  // place.
  EXPECT_EQ(store.read_secret("s", "a", kRefreshTokenKind), "tok");
}

// Whether the test session started a keyring of its own (scripts/test
// does): then these tests must run, and a keyring slow to answer under a
// loaded machine is waited for rather than skipped.
bool session_has_a_keyring() { return std::getenv("GNOME_KEYRING_CONTROL") != nullptr; }

// Waits until the Secret Service of the current session bus answers a read.
bool keyring_answers(std::chrono::milliseconds deadline) {
  return tarvoss::test::wait_until(
      [] {
        SecretServiceStore probe(2s, 0ms);
        try {
          probe.read_secret(random_uuid4(), random_uuid4(), kPasswordKind);
          return true;
        } catch (const SecretsUnavailable&) {
          return false;
        }
      },
      deadline);
}

// The real Secret Service: scripts/test runs the suite with an unlocked
// gnome-keyring on a private session bus. Elsewhere these tests skip.
class SecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keyring_answers(session_has_a_keyring() ? 30s : 3s)) {
      if (session_has_a_keyring()) FAIL() << "the session's keyring did not answer within 30 s";
      GTEST_SKIP() << "no Secret Service reachable";
    }
    probe_ = std::make_unique<SecretServiceStore>();
  }
  void TearDown() override {
    if (!probe_ || probe_->in_memory()) return;
    for (const char* kind : {kPasswordKind, kRefreshTokenKind}) probe_->delete_secret(server_, account_, kind);
  }

  // Random ids keep these entries apart from others in the same keyring, including those of
  // parallel runs.
  const std::string server_ = random_uuid4();
  const std::string account_ = random_uuid4();
  std::unique_ptr<SecretServiceStore> probe_;
  // The capture exists before SetUp runs, so it also sees notes caused by the probe's first read.
  test::NoteCapture notes_;
};

TEST_F(SecretService, EntriesPersistOutsideTheProcessMemory) {
  // Non-ASCII letters, a quote and a backslash would show any damage from encoding or escaping on
  // the way through the keyring.
  const std::string value = "p\u00e4ss w\u00f6rd \"\\ 123";
  {
    SecretServiceStore writer;
    writer.write_secret(server_, account_, kPasswordKind, value);
    writer.write_secret(server_, account_, kRefreshTokenKind, "refresh");
    EXPECT_FALSE(writer.in_memory());
  }
  // A fresh store has no memory of its own: what it reads comes from the keyring.
  SecretServiceStore reader;
  EXPECT_EQ(reader.read_secret(server_, account_, kPasswordKind), value);
  EXPECT_EQ(reader.read_secret(server_, account_, kRefreshTokenKind), "refresh");
  EXPECT_EQ(reader.read_secret(server_, random_uuid4(), kPasswordKind), std::nullopt);

  reader.write_secret(server_, account_, kPasswordKind, "replaced");
  EXPECT_EQ(SecretServiceStore().read_secret(server_, account_, kPasswordKind), "replaced");

  reader.delete_secret(server_, account_, kPasswordKind);
  reader.delete_secret(server_, account_, kPasswordKind);  // absent: no error
  SecretServiceStore after;
  EXPECT_EQ(after.read_secret(server_, account_, kPasswordKind), std::nullopt);
  EXPECT_EQ(after.read_secret(server_, account_, kRefreshTokenKind), "refresh");
  EXPECT_FALSE(reader.in_memory());
  EXPECT_FALSE(after.in_memory());
  EXPECT_TRUE(notes_.lines().empty());
}

TEST_F(SecretService, ConfigManagerKeepsSecretsInTheKeyringOnly) {
  TempDir tmp;
  std::string sid, aid;
  {
    ConfigManager store(tmp.path(), std::make_shared<SecretServiceStore>());
    sid = store.add_server("S", "h", 8000);
    // Both secrets start with the same words, so a single search of the saved file covers the
    // password and the token.
    aid = *store.add_account(sid, "u", "keyring-only-pw", {.refresh_token = "keyring-only-rt"});
  }
  const std::string text = read_file(tmp.path() / "identities.json");
  EXPECT_EQ(text.find("keyring-only"), std::string::npos);
  {
    ConfigManager again(tmp.path(), std::make_shared<SecretServiceStore>());
    const json& account = *again.get_account_by_id(sid, aid);
    EXPECT_EQ(account["password"], "keyring-only-pw");
    EXPECT_EQ(account["refresh_token"], "keyring-only-rt");
    // Deleting a server has to take the secrets of its accounts along; the fresh store below
    // confirms that both are gone.
    again.delete_server(sid);
  }
  SecretServiceStore check;
  EXPECT_EQ(check.read_secret(sid, aid, kPasswordKind), std::nullopt);
  EXPECT_EQ(check.read_secret(sid, aid, kRefreshTokenKind), std::nullopt);
}

// Runs in a child process (a fresh bus connection): the keyring is
// unreachable for a while, then answers again. What was written meanwhile
// must end up in the keyring, and reads must go to the keyring again. Without
// a keyring on the real bus the child leaves `no_keyring` behind instead.
void recover_in_child(const std::string& missing_bus, const std::string& real_bus, const fs::path& no_keyring) {
  bool ok = true;
  auto check = [&](bool condition, const char* what) {
    if (!condition) std::cerr << "failed: " << what << std::endl;
    ok = ok && condition;
  };
  const std::string server = random_uuid4();
  const std::string account = random_uuid4();
  setenv("DBUS_SESSION_BUS_ADDRESS", missing_bus.c_str(), 1);
  SecretServiceStore store(300ms, 0ms);
  store.write_secret(server, account, kPasswordKind, "typed while down");
  check(store.in_memory(), "in memory while down");
  check(!store.lasting(), "not lasting while down");
  // A read it cannot answer is unknown, not absent.
  bool unknown = false;
  try {
    store.read_secret(server, random_uuid4(), kPasswordKind);
  } catch (const SecretsUnavailable& e) {
    unknown = !e.locked();
  }
  check(unknown, "an unread entry is unknown");
  setenv("DBUS_SESSION_BUS_ADDRESS", real_bus.c_str(), 1);
  // On a loaded machine the keyring may be slow to answer: waited for, with
  // a deadline; only a session without a keyring of its own skips.
  if (!keyring_answers(session_has_a_keyring() ? 30s : 3s)) {
    if (session_has_a_keyring()) {
      std::cerr << "failed: the session's keyring did not answer within 30 s" << std::endl;
      std::exit(1);
    }
    tarvoss::test::write_file(no_keyring, "");
    std::exit(0);
  }
  SecretServiceStore fresh;
  check(store.read_secret(server, account, kPasswordKind) == "typed while down", "read after recovery");
  check(!store.in_memory(), "back in the keyring");
  check(fresh.read_secret(server, account, kPasswordKind) == "typed while down",
        "a fresh store reads it from the keyring");
  fresh.delete_secret(server, account, kPasswordKind);
  std::exit(ok ? 0 : 1);
}

TEST(SecretServiceRecovery, AFailureIsRetriedAndWhatWasKeptIsWrittenThrough) {
  // In this style the child starts the test program anew instead of continuing a fork, so it
  // inherits no open bus connection.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir tmp;
  const char* real = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!real) GTEST_SKIP() << "no session bus";
  const std::string missing = "unix:path=" + (tmp.path() / "no-such-bus").string();
  // The child runs this body afresh (its own temp folder): a fixed name.
  const fs::path no_keyring = fs::temp_directory_path() / "tarvoss-recovery-test-no-keyring";
  // A marker left by an interrupted run would turn a real pass into a skip.
  fs::remove(no_keyring);
  EXPECT_EXIT(recover_in_child(missing, real, no_keyring), ::testing::ExitedWithCode(0), "");
  // remove() returns true only if the file existed, so one call both reads the marker and clears
  // it.
  if (fs::remove(no_keyring)) GTEST_SKIP() << "no Secret Service reachable";
}

// A session bus that accepts the connection and never answers.
int listen_and_stay_silent(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The copy stops one byte short of the array, and the zeroed struct supplies the terminator.
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  // Nothing calls accept(), but the kernel completes connections up to the backlog, so a client
  // connects and then waits for a reply.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) return -1;
  // The socket has to stay open while the child runs; once closed, it would refuse connections,
  // and the hung case would become the missing one.
  return fd;
}

// Runs in a child process (a fresh bus connection each time): with the
// Secret Service missing or hung, the store falls back to memory within its
// time bound and says so once.
void fall_back_in_child(const std::string& bus_address, const std::string& silent_socket) {
  if (!silent_socket.empty() && listen_and_stay_silent(silent_socket) < 0) std::exit(3);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), 1);
  test::NoteCapture notes;
  SecretServiceStore store(300ms);
  const auto start = std::chrono::steady_clock::now();
  store.write_secret("s", "a", kPasswordKind, "pw");
  bool ok = true;
  auto check = [&](bool condition, const char* what) {
    if (!condition) std::cerr << "failed: " << what << std::endl;
    ok = ok && condition;
  };
  check(store.in_memory(), "in memory");
  check(store.read_secret("s", "a", kPasswordKind) == "pw", "read back");
  store.delete_secret("s", "a", kPasswordKind);
  check(store.read_secret("s", "a", kPasswordKind) == std::nullopt, "deleted");
  bool unknown = false;
  try {
    store.read_secret("s", "never-written", kPasswordKind);
  } catch (const SecretsUnavailable&) {
    unknown = true;
  }
  check(unknown, "an entry it cannot read is unknown, not absent");
  check(std::chrono::steady_clock::now() - start < 3s, "bounded");
  const auto lines = notes.lines();
  check(lines.size() == 1, "one note");
  check(!lines.empty() && lines[0].find("kept in memory for this run only") != std::string::npos, "note text");
  std::exit(ok ? 0 : 1);
}

TEST(SecretServiceFallback, MissingOrHungServiceFallsBackToMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir tmp;
  const std::string missing = "unix:path=" + (tmp.path() / "no-such-bus").string();
  EXPECT_EXIT(fall_back_in_child(missing, ""), ::testing::ExitedWithCode(0), "");
  const std::string silent = (tmp.path() / "silent-bus").string();
  // The address and the listener share one path, and the child opens the socket itself before
  // pointing the store at it.
  EXPECT_EXIT(fall_back_in_child("unix:path=" + silent, silent), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarvoss::config
