/*
 * Pins down how raw JSON becomes complete identity records. validate_identities fills in defaults,
 * creates ids and drops unknown keys; when a value cannot be accepted, it returns an error naming
 * the place, along with the default root. Building a server record and checking an exported
 * document report a bad value by throwing ValidationError instead. Many checks compare whole
 * records with ==, which also compares field order, while json_equal_ignoring_order is the looser
 * comparison.
 */
#include "core/config/config_schemas.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/common/uuid.h"

namespace tarvoss::config {
namespace {

using ::testing::HasSubstr;

json parse(const char* text) { return json::parse(text); }

TEST(ConfigRecords, EmptyAccountAndServerBecomeCompleteWithFreshIds) {
  // An id can be missing in two ways, and both appear here: the server has an empty one and the
  // account has none at all.
  auto result = validate_identities(parse(R"({"servers": {"K": {"server_id": "", "accounts": {"A": {}}}}})"));
  ASSERT_FALSE(result.error) << *result.error;
  const json& server = result.value["servers"]["K"];
  // The map keys stay; the empty ids are replaced by new, different UUIDs.
  EXPECT_TRUE(looks_like_uuid(server["server_id"])) << server["server_id"];
  ASSERT_TRUE(server["accounts"].contains("A"));
  const json& account = server["accounts"]["A"];
  EXPECT_TRUE(looks_like_uuid(account["account_id"]));
  EXPECT_NE(account["account_id"], server["server_id"]);
  // The new id is random, so it is copied from the result; the other fields are spelled out to fix
  // their defaults and their order.
  json expected_account = {{"account_id", account["account_id"]}, {"username", ""}, {"password", ""},
                           {"refresh_token", ""}, {"refresh_expires_at", nullptr}, {"email", ""}, {"notes", ""}};
  EXPECT_EQ(account, expected_account);  // ordered comparison: field order too
  // The accounts were checked above and are copied over. What remains fixes the defaults, such as
  // port 8000 and null for the last account and the certificate.
  json expected_server = {{"server_id", server["server_id"]}, {"name", ""}, {"host", ""}, {"port", 8000},
                          {"notes", ""}, {"accounts", server["accounts"]}, {"last_account_id", nullptr},
                          {"options_profile", default_options_profile()}, {"trusted_certificate", nullptr}};
  EXPECT_EQ(server, expected_server);
}

TEST(ConfigRecords, UnknownKeysDroppedEmptyGroupsClearedCertificateKeptAsIs) {
  json raw = parse(R"({
    "junk": 1,
    "servers": {
      "s2": {"server_id": "s2", "port": "  9000 ", "extra": true,
             "accounts": {"a1": {"account_id": "a1", "username": "bob", "shoe": 42, "refresh_expires_at": 1700000000}},
             "options_profile": {"social": {"mute": true}, "local_table": {"x": 1},
                                 "audio": {"music_volume": 35, "bass": 3},
                                 "interface": {"play_typing_sounds": false, "theme": "dark"}, "other": {}},
             "trusted_certificate": {"zz": [1, 2], "fingerprint": "AB:CD", "pem": null}},
      "s1": {"server_id": "s1"}
    },
    "last_server_id": "s1"
  })");
  auto result = validate_identities(raw);
  ASSERT_FALSE(result.error) << *result.error;
  const json& v = result.value;
  // Root fields in record order; servers in document order.
  EXPECT_EQ(v.begin().key(), "last_server_id");
  EXPECT_FALSE(v.contains("junk"));
  // The keys go into a vector because a lookup by key would not show whether s2 still comes before
  // s1.
  std::vector<std::string> server_keys;
  for (const auto& [k, s] : v["servers"].items()) server_keys.push_back(k);
  EXPECT_EQ(server_keys, (std::vector<std::string>{"s2", "s1"}));

  const json& s2 = v["servers"]["s2"];
  // The text "  9000 " loses its spaces and becomes the number 9000.
  EXPECT_EQ(s2["port"], 9000);
  EXPECT_FALSE(s2.contains("extra"));
  EXPECT_FALSE(s2["accounts"]["a1"].contains("shoe"));
  EXPECT_EQ(s2["accounts"]["a1"]["refresh_expires_at"], 1700000000);
  // The expected profile is the default with two values changed. That one comparison also shows
  // that mute, x, bass, theme and the group "other" left no trace.
  json profile = default_options_profile();
  profile["audio"]["music_volume"] = 35;
  profile["interface"]["play_typing_sounds"] = false;
  EXPECT_EQ(s2["options_profile"], profile);
  // The certificate is compared with the raw input, so its unknown key zz and its null pem have to
  // survive, unlike unknown keys elsewhere in the record.
  EXPECT_EQ(s2["trusted_certificate"], raw["servers"]["s2"]["trusted_certificate"]);
}

TEST(ConfigRecords, InvalidDocumentsFallBackToTheDefaultRoot) {
  struct Case {
    const char* doc;
    const char* where;
  };
  // Each "where" text is searched for inside the message, so a full path or just the field name
  // will do. The volume 9.3e18 lies just beyond the largest signed 64-bit value, about 9.22e18,
  // and so tests the edge of the range, not only huge exponents.
  const Case cases[] = {
      {R"({"servers": {"K": {"port": "80a"}}})", "servers/K/port"},
      {R"({"servers": {"K": {"port": null}}})", "servers/K/port"},
      {R"({"servers": {"K": {"port": 80.5}}})", "servers/K/port"},
      // Far outside a whole number's range (no undefined conversion on the way).
      {R"({"servers": {"K": {"port": 1e300}}})", "servers/K/port"},
      {R"({"servers": {"K": {"accounts": {"A": {"refresh_expires_at": -1e300}}}}})", "refresh_expires_at"},
      {R"({"servers": {"K": {"options_profile": {"audio": {"music_volume": 9.3e18}}}}})", "music_volume"},
      {R"({"servers": {"K": {"port": true}}})", "servers/K/port"},
      {R"({"servers": {"K": {"trusted_certificate": "pem"}}})", "servers/K/trusted_certificate"},
      {R"({"servers": {"K": {"accounts": {"A": {"username": {}}}}}})", "servers/K/accounts/A/username"},
      {R"({"servers": {"K": {"accounts": {"A": {"refresh_expires_at": "soon"}}}}})", "refresh_expires_at"},
      {R"({"servers": {"K": {"accounts": []}}})", "servers/K/accounts"},
      {R"({"servers": {"K": {"options_profile": {"audio": {"music_volume": [20]}}}}})", "music_volume"},
      {R"({"servers": {"K": {"options_profile": {"social": "none"}}}})", "social"},
      {R"({"default_options_profile": {"interface": {"play_typing_sounds": 1}}})", "play_typing_sounds"},
      {R"({"servers": []})", "servers"},
      {R"({"last_server_id": 5})", "last_server_id"},
      {R"([1, 2])", "identities"},
  };
  for (const Case& c : cases) {
    auto result = validate_identities(parse(c.doc));
    // This has to stop the test on failure, because the next line dereferences the error.
    ASSERT_TRUE(result.error) << c.doc;
    EXPECT_THAT(*result.error, HasSubstr(c.where)) << c.doc;
    // One bad field discards the whole document: the result equals the default root, with no
    // partly accepted servers in it.
    EXPECT_EQ(result.value, default_identities()) << c.doc;
  }
}

TEST(ConfigRecords, PortRuleWhenBuildingServers) {
  // Text may have whitespace around it and a sign, and 8080.0 passes because it is whole. The
  // values -12 and 70000 show that the rule looks at the form of the number, not at the range of
  // usable ports.
  const std::pair<json, int64_t> good[] = {
      {8000, 8000}, {"9000", 9000}, {" \t-12\n", -12}, {"+80", 80}, {8080.0, 8080}, {70000, 70000}};
  for (const auto& [port, expected] : good) {
    EXPECT_EQ(make_server_record("n", "h", port)["port"], expected) << port.dump();
  }
  // A space inside the text, a hex prefix or a fraction is refused, and the twenty nines overflow
  // 64 bits. An explicit null is an error too, whereas a port left out of a document becomes 8000.
  const json bad[] = {"80a", "", " ", "1 2", "0x50", "99999999999999999999", nullptr, true, 80.5, json::array()};
  for (const json& port : bad) {
    EXPECT_THROW(make_server_record("n", "h", port), ValidationError) << port.dump();
  }
}

TEST(ConfigRecords, BuiltRecordsHaveEveryFieldAndNewIds) {
  json server = make_server_record("Main", "wss://example.org", 443, "notes");
  EXPECT_EQ(server["name"], "Main");
  EXPECT_EQ(server["options_profile"], default_options_profile());
  json account = make_account_record("bob", "pw", "tok", 1700000000, "b@x", "n");
  EXPECT_TRUE(looks_like_uuid(account["account_id"]));
  EXPECT_EQ(account["refresh_expires_at"], 1700000000);
  // Two calls with equal arguments still have to give different ids.
  EXPECT_NE(make_account_record("a", "")["account_id"], make_account_record("a", "")["account_id"]);
  // An expiry time that is not given is stored as null, which keeps it distinct from the time 0.
  EXPECT_EQ(make_account_record("a", "")["refresh_expires_at"], nullptr);
}

TEST(ConfigRecords, ValidatingAValidatedRecordGivesItBack) {
  // The first pass has real work to do: it turns "9000" into a number and creates both ids. The
  // second pass must keep those ids, or they would change each time a saved record is validated
  // again.
  auto first = validate_identities(parse(R"({"servers": {"K": {"port": "9000", "accounts": {"A": {}}}}})"));
  ASSERT_FALSE(first.error);
  auto second = validate_identities(first.value);
  ASSERT_FALSE(second.error);
  EXPECT_EQ(second.value, first.value);
  EXPECT_TRUE(json_equal_ignoring_order(second.value, first.value));
}

TEST(ConfigRecords, EqualityIgnoresKeyOrderButNotValues) {
  // The keys are shuffled at both levels, inside the array element as well, and 1 equals 1.0
  // because numbers compare by value.
  EXPECT_TRUE(json_equal_ignoring_order(parse(R"({"a": 1, "b": {"c": [1, {"d": 2, "e": 3}]}})"),
                                        parse(R"({"b": {"c": [1, {"e": 3, "d": 2}]}, "a": 1.0})")));
  // Array order still counts, a null member differs from a missing one, and the number 8000
  // differs from the text "8000".
  EXPECT_FALSE(json_equal_ignoring_order(parse(R"({"a": [1, 2]})"), parse(R"({"a": [2, 1]})")));
  EXPECT_FALSE(json_equal_ignoring_order(parse(R"({"a": 1})"), parse(R"({"a": 1, "b": null})")));
  EXPECT_FALSE(json_equal_ignoring_order(parse(R"({"p": 8000})"), parse(R"({"p": "8000"})")));
}

TEST(ExportedIdentities, RulesAndMessages) {
  struct Case {
    const char* doc;
    const char* message;  // nullptr: valid
  };
  // Blank means more than ASCII spaces: U+00A0 and U+3000 alone also count as an empty
  // description. Servers form an array here, not a map, so an error names the position, as in
  // servers/0/port.
  const Case cases[] = {
      {R"({"description": "x", "timestamp": 1, "servers": [{}]})", nullptr},
      {R"({"description": " \t\n", "timestamp": 1, "servers": [{}]})", "description cannot be empty"},
      {R"({"description": "\u00a0\u3000", "timestamp": 1, "servers": [{}]})", "description cannot be empty"},
      {R"({"description": 5, "timestamp": 1, "servers": [{}]})", "description cannot be empty"},
      {R"({"timestamp": 1, "servers": [{}]})", "description"},
      {R"({"description": "x", "timestamp": 1, "servers": []})", "servers cannot be empty"},
      {R"({"description": "x", "timestamp": 1, "servers": null})", "servers cannot be empty"},
      {R"({"description": "x", "servers": [{}]})", "timestamp"},
      {R"({"description": "x", "timestamp": "now", "servers": [{}]})", "timestamp"},
      {R"({"description": "x", "timestamp": 1, "servers": {"a": {}}})", "servers"},
      {R"({"description": "x", "timestamp": 1, "servers": [{"port": "x"}]})", "servers/0/port"},
  };
  for (const Case& c : cases) {
    // The valid case holds one empty server object, which has to come back completed with a new id
    // and the default port.
    if (!c.message) {
      json v;
      ASSERT_NO_THROW(v = validate_exported_identities(parse(c.doc))) << c.doc;
      EXPECT_TRUE(looks_like_uuid(v["servers"][0]["server_id"]));
      EXPECT_EQ(v["servers"][0]["port"], 8000);
      continue;
    }
    // The exception is caught by hand because its text is checked too; reaching the line after the
    // call means the document was wrongly accepted.
    try {
      validate_exported_identities(parse(c.doc));
      ADD_FAILURE() << "accepted " << c.doc;
    } catch (const ValidationError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.doc;
    }
  }
}

}  // namespace
}  // namespace tarvoss::config
