/*
 * Turns raw JSON into complete server, account, profile and export records, or throws
 * ValidationError at the first value that breaks a rule. Each record is built as a new map, so its
 * field order is that of the assignments and unknown keys are left behind. Control runs from
 * identities_at through server_at to account_at and validate_profile, while the small field
 * helpers read one key each. A `where` path grows along the way and ends up in the error text. No
 * state is shared between calls; only the generated ids differ between two runs on the same input.
 */
#include "core/config/config_schemas.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "core/common/text.h"
#include "core/common/uuid.h"

namespace tarvoss::config {
namespace {

std::string kind_name(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a flag";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "a whole number";
    case json::value_t::number_float: return "a number with a fraction";
    case json::value_t::string: return "text";
    case json::value_t::array: return "a list";
    case json::value_t::object: return "a map";
    default: return "an unsupported value";
  }
}

// An empty `where` stands for the root and adds no leading slash: "" and "port" give "port", while
// "servers/K" and "port" give "servers/K/port".
std::string join(const std::string& where, std::string_view key) {
  return where.empty() ? std::string(key) : where + "/" + std::string(key);
}

[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw ValidationError(where.empty() ? what : where + ": " + what);
}

[[noreturn]] void wrong_kind(const std::string& where, const char* expected, const json& got) {
  fail(where, std::string("expected ") + expected + ", got " + kind_name(got));
}

// The pointer leads into `record`, so it must not outlive it or be used after a change to it.
// nullptr means the key is absent; a key that holds null gives a pointer to a null value, and
// several field helpers treat those two cases differently.
const json* find(const json& record, const char* key) {
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

void require_map(const json& v, const std::string& where) {
  if (!v.is_object()) wrong_kind(where, "a map", v);
}

// Whole numbers: JSON integers, and numbers with a zero fraction (20.0), which
// some editors write; the value is stored as an integer.
json whole_number(const json& v, const std::string& where) {
  if (v.is_number_integer()) return v;
  if (v.is_number_float()) {
    // Range first: converting a double outside int64's range is undefined.
    double d = v.get<double>();
    // The bounds lie just inside int64's range of about 9.223e18 either way, so the cast is
    // defined. 20.0 equals its truncation and becomes 20; 20.5, NaN and infinity fall through to
    // the error below.
    if (std::isfinite(d) && d >= -9.2e18 && d <= 9.2e18 && std::trunc(d) == d) {
      return static_cast<int64_t>(d);
    }
  }
  wrong_kind(where, "a whole number", v);
}

// A missing key gives empty text, but a key that is present with null is refused with "expected
// text, got null".
json text_field(const json& raw, const char* key, const std::string& where) {
  const json* v = find(raw, key);
  if (!v) return "";
  if (!v->is_string()) wrong_kind(join(where, key), "text", *v);
  return *v;
}

// Null is a valid value here and a missing key is stored as null too, so the finished record has
// the field in both cases.
json text_or_null_field(const json& raw, const char* key, const std::string& where) {
  const json* v = find(raw, key);
  if (!v || v->is_null()) return nullptr;
  if (!v->is_string()) wrong_kind(join(where, key), "text or null", *v);
  return *v;
}

json flag_field(const json& raw, const char* key, bool def, const std::string& where) {
  const json* v = find(raw, key);
  if (!v) return def;
  if (!v->is_boolean()) wrong_kind(join(where, key), "a flag", *v);
  return *v;
}

// `def` stands in for a missing key only; an explicit null goes on to whole_number and is refused.
json whole_field(const json& raw, const char* key, int64_t def, const std::string& where) {
  const json* v = find(raw, key);
  if (!v) return def;
  return whole_number(*v, join(where, key));
}

json whole_or_null_field(const json& raw, const char* key, const std::string& where) {
  const json* v = find(raw, key);
  if (!v || v->is_null()) return nullptr;
  return whole_number(*v, join(where, key));
}

bool is_blank_char(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The port may arrive as text ("8000", " -1 ", "+80"); anything else is not a port.
json convert_port_text(const std::string& text, const std::string& where) {
  // b and e close in on the text from both ends, so text of blanks alone leaves an empty view,
  // which is refused below.
  size_t b = 0, e = text.size();
  while (b < e && is_blank_char(text[b])) ++b;
  while (e > b && is_blank_char(text[e - 1])) --e;
  std::string_view s(text.data() + b, e - b);
  bool negative = false;
  // The sign is taken off by hand because from_chars accepts no plus, and no minus for an unsigned
  // target. Only one is removed: "+-5" leaves "-5", which then fails to parse.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  // from_chars stops at the first character that is not a digit, so `end` must be compared with
  // the end of the text: "80a" parses as 80 but stops early and is refused. The last test keeps
  // the magnitude within int64, so neither the cast nor the negation below can overflow.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() ||
      magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    fail(where, "port must be a whole number, got text '" + text + "'");
  }
  int64_t value = static_cast<int64_t>(magnitude);
  // " -1 " arrives here as magnitude 1 with `negative` set and gives -1. Only int64 limits the
  // value, not the range of network ports.
  return negative ? -value : value;
}

json port_field(const json& raw, const std::string& where) {
  const json* v = find(raw, "port");
  if (!v) return 8000;
  const std::string here = join(where, "port");
  if (v->is_string()) return convert_port_text(v->get<std::string>(), here);
  return whole_number(*v, here);
}

// Groups without fields of their own: must be maps; whatever they hold is dropped.
json empty_group_field(const json& raw, const char* key, const std::string& where) {
  const json* v = find(raw, key);
  if (v) require_map(*v, join(where, key));
  return json::object();
}

// Builds the profile group by group. Given an empty map it must produce the same record as
// default_options_profile(), so a default changed here has to be changed there as well.
json validate_profile(const json& raw, const std::string& where) {
  require_map(raw, where);
  json out = json::object();
  out["local_table"] = empty_group_field(raw, "local_table", where);
  out["social"] = empty_group_field(raw, "social", where);

  const std::string audio_where = join(where, "audio");
  const json* audio = find(raw, "audio");
  // A missing group is read as an empty map, which lets each field below take its own default. A
  // group that is present but null stays null and is refused by require_map.
  const json audio_raw = audio ? *audio : json::object();
  require_map(audio_raw, audio_where);
  out["audio"] = json::object();
  out["audio"]["music_volume"] = whole_field(audio_raw, "music_volume", 20, audio_where);
  out["audio"]["ambience_volume"] = whole_field(audio_raw, "ambience_volume", 20, audio_where);

  const std::string iface_where = join(where, "interface");
  const json* iface = find(raw, "interface");
  const json iface_raw = iface ? *iface : json::object();
  require_map(iface_raw, iface_where);
  out["interface"] = json::object();
  out["interface"]["invert_multiline_enter_behavior"] =
      flag_field(iface_raw, "invert_multiline_enter_behavior", false, iface_where);
  out["interface"]["play_typing_sounds"] = flag_field(iface_raw, "play_typing_sounds", true, iface_where);
  return out;
}

// A missing profile takes the defaults whole, while a partial one is filled field by field:
// {"audio": {"music_volume": 5}} keeps 5 and gets ambience_volume 20.
json profile_field(const json& raw, const char* key, const std::string& where) {
  const json* v = find(raw, key);
  if (!v) return default_options_profile();
  return validate_profile(*v, join(where, key));
}

// The field must already hold text, since get_ref throws the JSON library's own type error for
// another kind. Callers therefore run this after text_field, which also turns a missing id into
// the empty text tested here.
void generate_id_if_empty(json& record, const char* key) {
  if (record[key].get_ref<const std::string&>().empty()) record[key] = random_uuid4();
}

json account_at(const json& raw, const std::string& where) {
  require_map(raw, where);
  json out = json::object();
  out["account_id"] = text_field(raw, "account_id", where);
  out["username"] = text_field(raw, "username", where);
  out["password"] = text_field(raw, "password", where);
  out["refresh_token"] = text_field(raw, "refresh_token", where);
  out["refresh_expires_at"] = whole_or_null_field(raw, "refresh_expires_at", where);
  out["email"] = text_field(raw, "email", where);
  out["notes"] = text_field(raw, "notes", where);
  generate_id_if_empty(out, "account_id");
  return out;
}

json server_at(const json& raw, const std::string& where) {
  require_map(raw, where);
  json out = json::object();
  out["server_id"] = text_field(raw, "server_id", where);
  out["name"] = text_field(raw, "name", where);
  out["host"] = text_field(raw, "host", where);
  out["port"] = port_field(raw, where);
  out["notes"] = text_field(raw, "notes", where);
  json accounts = json::object();
  if (const json* a = find(raw, "accounts")) {
    const std::string accounts_where = join(where, "accounts");
    require_map(*a, accounts_where);
    // The map key is carried over as it stands and joins the error path; it is not compared with
    // the account_id inside the record.
    for (const auto& [key, value] : a->items()) accounts[key] = account_at(value, join(accounts_where, key));
  }
  out["accounts"] = std::move(accounts);
  out["last_account_id"] = text_or_null_field(raw, "last_account_id", where);
  out["options_profile"] = profile_field(raw, "options_profile", where);
  // The pinned certificate belongs to the connection code: kept exactly as given.
  const json* cert = find(raw, "trusted_certificate");
  if (cert && !cert->is_null() && !cert->is_object()) {
    wrong_kind(join(where, "trusted_certificate"), "a map or null", *cert);
  }
  // A missing certificate and a null one both end as null, so readers of the record find the key
  // present either way.
  out["trusted_certificate"] = cert ? *cert : json(nullptr);
  generate_id_if_empty(out, "server_id");
  return out;
}

json identities_at(const json& raw) {
  require_map(raw, "identities");
  json out = json::object();
  // The empty path makes errors in root fields read "last_server_id: ..." with no prefix; the name
  // "identities" appears only when the root itself is not a map.
  out["last_server_id"] = text_or_null_field(raw, "last_server_id", "");
  out["default_options_profile"] = profile_field(raw, "default_options_profile", "");
  json servers = json::object();
  if (const json* s = find(raw, "servers")) {
    require_map(*s, "servers");
    for (const auto& [key, value] : s->items()) servers[key] = server_at(value, join("servers", key));
  }
  out["servers"] = std::move(servers);
  return out;
}

// White space as text tools see it: ASCII blanks and the common Unicode spaces.
bool is_blank_text(const std::string& s) {
  // Decodes UTF-8 by hand and stops at the first character that is not a space. Empty text never
  // enters the loop and counts as blank.
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!is_unicode_space(c)) return false;
      ++i;
      continue;
    }
    uint32_t cp = 0;
    // The lead byte tells how many bytes the character has. A stray continuation byte (0x80 to
    // 0xbf) gives 1 and a sequence cut off by the end of the text fails the length test; both
    // count as visible text.
    size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    if (len == 1 || i + len > s.size()) return false;
    // The mask keeps the payload bits of the lead byte, and each later byte adds six more. For the
    // bytes C2 A0 the mask is 0x1f, which leaves 2, and 2 * 64 + 0x20 gives U+00A0.
    cp = c & (0xff >> (len + 1));
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    if (!is_unicode_space(cp)) return false;
    i += len;
  }
  return true;
}

}  // namespace

// Returns a new value on each call, so callers may change it freely. The numbers and flags repeat
// the defaults in validate_profile and must stay in step with them.
json default_options_profile() {
  return json{{"local_table", json::object()},
              {"social", json::object()},
              {"audio", {{"music_volume", 20}, {"ambience_volume", 20}}},
              {"interface", {{"invert_multiline_enter_behavior", false}, {"play_typing_sounds", true}}}};
}

json default_identities() {
  return json{{"last_server_id", nullptr},
              {"default_options_profile", default_options_profile()},
              {"servers", json::object()}};
}

// All or nothing: one bad field in one account discards the whole document, and the caller gets
// the default root with the error set. The error, not the value, tells a rejected document from
// one that was really empty.
IdentitiesValidation validate_identities(const json& raw) {
  try {
    return {identities_at(raw), std::nullopt};
  } catch (const ValidationError& e) {
    return {default_identities(), std::string(e.what())};
  }
}

json validate_server(const json& raw) { return server_at(raw, ""); }
json validate_account(const json& raw) { return account_at(raw, ""); }

// Checks that the three fields are present, and that description and servers are not empty, before
// looking at the kind of the timestamp. The order decides which message a document with several
// mistakes produces.
json validate_exported_identities(const json& raw) {
  require_map(raw, "export");
  const json* description = find(raw, "description");
  if (!description) fail("description", "field required");
  if (!description->is_string() || is_blank_text(description->get_ref<const std::string&>())) {
    throw ValidationError("description cannot be empty");
  }
  const json* timestamp = find(raw, "timestamp");
  if (!timestamp) fail("timestamp", "field required");
  const json* servers = find(raw, "servers");
  if (!servers) fail("servers", "field required");
  // Null and [] share the plain "cannot be empty" message. An empty map is not caught here and
  // fails the list check further down with "expected a list, got a map".
  if (servers->is_null() || (servers->is_array() && servers->empty())) {
    throw ValidationError("servers cannot be empty");
  }
  json out = json::object();
  out["description"] = *description;
  out["timestamp"] = whole_number(*timestamp, "timestamp");
  if (!servers->is_array()) wrong_kind("servers", "a list", *servers);
  json list = json::array();
  for (size_t i = 0; i < servers->size(); ++i) list.push_back(server_at((*servers)[i], "servers/" + std::to_string(i)));
  out["servers"] = std::move(list);
  return out;
}

json make_server_record(const std::string& name, const std::string& host, const json& port,
                        const std::string& notes) {
  // The raw map has no server_id, so server_at generates one, and going through it applies the
  // same rules as loading does. The path is empty, so a bad port is reported as "port: ...".
  return server_at(json{{"name", name}, {"host", host}, {"port", port}, {"notes", notes}}, "");
}

json make_account_record(const std::string& username, const std::string& password,
                         const std::string& refresh_token, std::optional<int64_t> refresh_expires_at,
                         const std::string& email, const std::string& notes) {
  json raw = {{"username", username}, {"password", password}, {"refresh_token", refresh_token},
              {"refresh_expires_at", refresh_expires_at ? json(*refresh_expires_at) : json(nullptr)},
              {"email", email}, {"notes", notes}};
  return account_at(raw, "");
}

bool json_equal_ignoring_order(const json& a, const json& b) {
  if (a.is_object() && b.is_object()) {
    // Keys are unique within a map, so equal sizes plus every key of `a` found in `b` prove that
    // both hold the same keys; no second pass from `b` is needed.
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      auto it = b.find(key);
      if (it == b.end() || !json_equal_ignoring_order(value, *it)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    // Lists are compared position by position; only the order of map keys is ignored.
    for (size_t i = 0; i < a.size(); ++i) {
      if (!json_equal_ignoring_order(a[i], b[i])) return false;
    }
    return true;
  }
  // Scalars and values of different kinds end here. The library compares numbers by value, so 20
  // equals 20.0, while 20 and "20" differ.
  return a == b;
}

}  // namespace tarvoss::config
