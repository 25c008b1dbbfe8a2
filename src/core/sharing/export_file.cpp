/*
 * Builds export documents from stored server records, writes them and reads them back, and works
 * out how an imported server differs from a stored one. On the way out, build_export_server
 * reduces a copy of one record, build_export_document wraps and validates the copies, and
 * write_export_file saves the result. On the way in, try_load_export_file turns a refusal into an
 * empty result and otherwise hands back the document as parsed. match_servers then pairs servers
 * by host, and the comparison functions look at name, port, accounts and options. The functions
 * share no state and work on the JSON values passed to them.
 */
#include "core/sharing/export_file.h"

#include <glib.h>

#include <ctime>
#include <set>
#include <stdexcept>
#include <system_error>

#include "core/common/i18n.h"
#include "core/common/json_file.h"
#include "core/common/packet_fields.h"
#include "core/config/config_schemas.h"

namespace tarvoss::sharing {
namespace fs = std::filesystem;
using config::json_equal_ignoring_order;

namespace {

// Hosts and usernames compared without regard to case, in every script:
// Unicode case folding ("Šimon" and "šimon", "STRASSE" and "straße"), after
// which the two ways of writing an accented letter (one code point, or a
// letter and a combining mark) are brought to one. Text that is not UTF-8,
// or holds a NUL (which validation refuses), folds A-Z only.
std::string lower(std::string text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    gchar* folded = g_utf8_casefold(text.data(), static_cast<gssize>(text.size()));
    gchar* composed = folded ? g_utf8_normalize(folded, -1, G_NORMALIZE_DEFAULT_COMPOSE) : nullptr;
    g_free(folded);
    if (composed) {
      std::string result(composed);
      g_free(composed);
      return result;
    }
  }
  for (char& c : text) {
    // Only the bytes of A-Z change, so bytes of 0x80 and above pass through untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The value of a port for comparison: 8000 when missing, text holding a number
// as that number.
json port_value(const json& server) {
  auto it = server.find("port");
  if (it == server.end()) return 8000;
  if (auto text = fields::as_string(*it)) {
    try {
      // A record holding just the port goes through the validator, so the text "8000" compares
      // equal to the number 8000. Text it refuses is compared as it stands.
      return config::validate_server(json{{"port", *text}})["port"];
    } catch (const std::exception&) {
      return *it;
    }
  }
  return *it;
}

// dump() would put quotes around a text port, so text is taken out directly.
std::string port_text(const json& port) { return port.is_string() ? port.get<std::string>() : port.dump(); }

// Parses with a bound on nesting and no key given twice in one map: the
// standard parser would keep the last of two equal keys without a word.
json parse_export_text(const std::string& text) {
  if (holds_nul(text)) throw std::runtime_error("holds a NUL byte");
  // One key set per open object, the innermost last. {"a": {"a": 1}} passes because the inner "a"
  // goes into a set of its own; {"a": 1, "a": 2} is refused.
  std::vector<std::set<std::string>> keys;
  auto guard = [&keys](int depth, json::parse_event_t event, json& parsed) {
    // Refusals are thrown because returning false from the callback would only drop the value and
    // let parsing go on.
    if (depth > kMaxExportDepth) throw std::runtime_error("nested too deeply");
    switch (event) {
      case json::parse_event_t::object_start: keys.emplace_back(); break;
      case json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case json::parse_event_t::key:
        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second) {
          throw std::runtime_error("a key appears twice in one map");
        }
        break;
      default: break;
    }
    return true;
  };
  return json::parse(text, guard);
}

bool too_long(const json& record, const char* key) {
  return imported_text(record, key).size() > kMaxCredentialBytes;
}

// Whether every host, username, password and e-mail address of the document
// fits; those cannot be cut when stored.
bool credentials_fit(const json& document) {
  for (const json& server : fields::get_array(document, "servers")) {
    if (too_long(server, "host")) return false;
    for (const auto& [id, account] : imported_accounts(server).items()) {
      for (const char* key : {"username", "password", "email"}) {
        if (too_long(account, key)) return false;
      }
    }
  }
  return true;
}

}  // namespace

// Counts the bytes that begin a UTF-8 character, so a cut never splits one. With a limit of 2,
// "añb" reaches the limit at the "b" (byte 3) and gives "añ…"; "añ" comes back unchanged.
std::string capped_text(const std::string& text, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    if (chars == max_chars) return text.substr(0, i) + "\u2026";
    ++chars;
  }
  return text;
}

// Capping a name that was already capped changes nothing: of 200 characters and "…", the "…" is
// cut and added again. A long name stored by an import therefore compares equal when the same file
// is imported again.
std::string imported_name(const json& server) { return capped_text(imported_text(server, "name"), kMaxShownChars); }

std::string imported_text(const json& record, const char* key) { return fields::get_string(record, key, ""); }

const json& imported_accounts(const json& server) { return fields::get_object(server, "accounts"); }

std::string display_name(const json& server) {
  if (!server.is_object() || !server.contains("name")) return "Unknown";
  std::string name = imported_name(server);
  for (char& c : name) {
    // The cast matters where char is signed: bytes of multi-byte characters would be negative
    // there, count as below 0x20 and be blanked.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return name;
}

json build_export_server(const json& server, bool include_accounts, bool include_options) {
  // Starts from the whole record, so a field that is not reset below goes into the file. A new
  // field that must stay in the installation has to be cleared here.
  json out = server;
  json accounts = json::object();
  if (include_accounts) {
    for (const auto& [id, account] : imported_accounts(server).items()) {
      json copy = account;
      copy["refresh_token"] = "";
      copy["refresh_expires_at"] = nullptr;
      accounts[id] = std::move(copy);
    }
  }
  out["accounts"] = std::move(accounts);
  out["last_account_id"] = nullptr;
  // has_options_profile_data finds nothing in a default profile, so the importer sees such a
  // server as one without options.
  if (!include_options) out["options_profile"] = config::default_options_profile();
  out["trusted_certificate"] = nullptr;
  return out;
}

json build_export_document(const std::string& description, int64_t timestamp, std::vector<json> servers) {
  json document = json::object();
  document["description"] = description;
  document["timestamp"] = timestamp;
  document["servers"] = json::array();
  for (json& server : servers) document["servers"].push_back(std::move(server));
  // Validation fills nothing in for records built from stored ones, but keeps
  // a broken record from reaching a file.
  return config::validate_exported_identities(document);
}

void write_export_file(const fs::path& path, const json& document) {
  save_settings_json(path, document, {.mode = 0600, .private_dir = false});
}

std::optional<json> try_load_export_file(const fs::path& path) {
  try {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    const auto size = fs::file_size(path, ec);
    if (ec || size > kMaxExportFileBytes) return std::nullopt;
    const std::string text = read_text_file(path);
    // Checked again on what was really read, since the file may have grown after its size was
    // taken.
    if (text.size() > kMaxExportFileBytes) return std::nullopt;
    json document = parse_export_text(text);
    // Called only for its exception. The parsed document is returned instead of the validated one,
    // so that an import can tell a missing name or port from one that was given.
    config::validate_exported_identities(document);
    if (!credentials_fit(document)) return std::nullopt;
    return document;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string format_export_timestamp(int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  // Catches a time_t too narrow for the value: with 32 bits, 4294967296 would turn into 0 and show
  // a date around the start of 1970.
  if (static_cast<int64_t>(t) != seconds) return i18n::tr("Unknown date");
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return i18n::tr("Unknown date");
  char text[128];
  const size_t n = std::strftime(text, sizeof text, "%B %d, %Y at %I:%M %p", &tm);
  if (n == 0) return i18n::tr("Unknown date");
  return std::string(text, n);
}

std::string export_description(const json& document) {
  return capped_text(imported_text(document, "description"), kMaxShownChars);
}

int64_t export_timestamp(const json& document) { return fields::get_int(document, "timestamp", 0); }

std::map<size_t, std::optional<std::string>> match_servers(const json& imported_servers, const json& stored_servers) {
  std::map<std::string, std::string> by_host;
  if (stored_servers.is_object()) {
    for (const auto& [id, server] : stored_servers.items()) {
      const std::string host = imported_text(server, "host");
      if (!host.empty()) by_host[lower(host)] = id;
    }
  }
  std::map<size_t, std::optional<std::string>> matches;
  if (!imported_servers.is_array()) return matches;
  for (size_t i = 0; i < imported_servers.size(); ++i) {
    const std::string host = lower(imported_text(imported_servers[i], "host"));
    auto it = host.empty() ? by_host.end() : by_host.find(host);
    // Each position gets an entry, also without a match, so callers may use at(i). Two imported
    // servers with the same host both get the same stored id.
    matches[i] = it == by_host.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  return matches;
}

AccountComparison find_changed_accounts(const json& imported, const json& stored) {
  struct Known {
    std::string id;
    const json* record;
  };
  std::map<std::string, Known> by_name;
  if (stored.is_object()) {
    for (const auto& [id, account] : stored.items()) {
      const std::string name = imported_text(account, "username");
      // Points into `stored` instead of copying; a record is copied only once a difference is
      // found.
      if (!name.empty()) by_name[lower(name)] = {id, &account};
    }
  }
  AccountComparison result;
  if (!imported.is_object()) return result;
  for (const auto& [key, account] : imported.items()) {
    const std::string name = lower(imported_text(account, "username"));
    auto it = name.empty() ? by_name.end() : by_name.find(name);
    if (it == by_name.end()) {
      // An account without a username matches nothing and lands here too.
      result.new_accounts.push_back(account);
      continue;
    }
    ChangedAccount changed{account, *it->second.record, it->second.id, {}};
    // Only these two fields make an account changed. Different notes, or a username that differs
    // only in capitals, do not.
    for (const char* field : {"password", "email"}) {
      if (imported_text(account, field) != imported_text(*it->second.record, field)) {
        changed.changed_fields.emplace_back(field);
      }
    }
    if (!changed.changed_fields.empty()) result.changed.push_back(std::move(changed));
  }
  return result;
}

bool server_info_differs(const json& imported, const json& stored) {
  return imported_name(imported) != imported_name(stored) ||
         !json_equal_ignoring_order(port_value(imported), port_value(stored));
}

std::string build_server_info_display(const json& imported, const json& stored) {
  std::string out;
  const std::string old_name = imported_name(stored), new_name = imported_name(imported);
  if (old_name != new_name) out = i18n::fill(i18n::tr("Name: %s -> %s"), {old_name, new_name});
  const json old_port = port_value(stored), new_port = port_value(imported);
  if (!json_equal_ignoring_order(old_port, new_port)) {
    if (!out.empty()) out += "\n";
    out += i18n::fill(i18n::tr("Port: %s -> %s"), {port_text(old_port), port_text(new_port)});
  }
  return out;
}

bool has_options_profile_data(const json& server) {
  auto it = server.is_object() ? server.find("options_profile") : server.end();
  if (it == server.end()) return false;
  json profile = *it;
  try {
    // Groups that carry nothing (unknown keys, chat and table options that
    // the small profile does not keep) do not count.
    profile = config::validate_server(json{{"options_profile", *it}})["options_profile"];
  } catch (const std::exception&) {
  }
  // If validation failed, `profile` is still the raw value, which counts as data unless it equals
  // the default.
  return !json_equal_ignoring_order(profile, config::default_options_profile());
}

bool has_meaningful_changes(const json& imported, const json& stored) {
  if (server_info_differs(imported, stored) || has_options_profile_data(imported)) return true;
  const AccountComparison accounts = find_changed_accounts(imported_accounts(imported), imported_accounts(stored));
  return !accounts.new_accounts.empty() || !accounts.changed.empty();
}

std::string append_imported_notes(const std::string& stored, const std::string& imported,
                                  const std::string& description, int64_t timestamp) {
  if (imported.empty()) return stored;
  const std::string block = "Imported Notes From Export (" + capped_text(description, kMaxShownChars) + ", " +
                            format_export_timestamp(timestamp) + "):\n" +
                            capped_text(imported, kMaxImportedNotesChars);
  if (stored.empty()) return block;
  // The search is for the whole block, header included. Other notes, another description or an
  // export time in another minute make a different block, which is appended.
  if (stored.find(block) != std::string::npos) return stored;  // imported before
  return stored + "\n\n" + block;
}

}  // namespace tarvoss::sharing
