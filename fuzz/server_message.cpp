// A text message from the server, through the connection's parse path (the
// nesting check, then the JSON parser) and the manager's dispatch to a window
// whose handlers read every field through the tolerant field reader.
#include <cmath>
#include <limits>
#include <memory>

#include "core/common/packet_fields.h"
#include "core/net/network_client.h"
#include "core/net/network_manager.h"
#include "core/net/ui_dispatcher.h"
#include "core/shell/buffer_system.h"
#include "core/shell/server_menu.h"
#include "fuzz_support.h"

namespace {

using tarvoss::json;
namespace fields = tarvoss::fields;
namespace net = tarvoss::net;
using tarvoss::fuzz::check_failed;

// 2^63, exact as a double. The largest int64_t, 2^63 - 1, has no double of its own and would round
// up to this value, so range tests use >= -kTwo63 but a strict < kTwo63.
constexpr double kTwo63 = 9223372036854775808.0;

// Every getter against what the JSON value plainly is.
void check_field(const json& packet, const std::string& key) {
  const auto it = packet.find(key);
  const json* v = it == packet.end() ? nullptr : &*it;
  // A key holding null counts as absent for the typed getters, which must then give their
  // fallback, yet has() must still report it as present.
  const bool absent = v == nullptr || v->is_null();
  FUZZ_CHECK(fields::has(packet, key) == (v != nullptr), key);

  FUZZ_CHECK(fields::get_string(packet, key, "\x01") == (!absent && v->is_string() ? v->get<std::string>() : "\x01"),
             key);
  FUZZ_CHECK(fields::get_optional_string(packet, key).has_value() == (!absent && v->is_string()), key);
  // Asked with both fallbacks: with one alone, a getter that ignored the packet and returned its
  // fallback would pass whenever the stored boolean happened to equal it.
  FUZZ_CHECK(fields::get_bool(packet, key, true) == (!absent && v->is_boolean() ? v->get<bool>() : true), key);
  FUZZ_CHECK(fields::get_bool(packet, key, false) == (!absent && v->is_boolean() && v->get<bool>()), key);

  const std::optional<double> number = fields::get_optional_number(packet, key);
  FUZZ_CHECK(number.has_value() == (!absent && v->is_number() && std::isfinite(v->get<double>())), key);
  if (number) FUZZ_CHECK(*number == v->get<double>(), key);

  const std::optional<int64_t> whole = fields::get_optional_int(packet, key);
  if (absent || !v->is_number()) {
    FUZZ_CHECK(!whole, key);
  } else if (v->is_number_unsigned()) {
    // This branch must come before is_number_integer(), which is also true for unsigned values.
    // 9223372036854775807 has to come through, while 9223372036854775808 has to give nothing
    // instead of wrapping to a negative number.
    const uint64_t u = v->get<uint64_t>();
    FUZZ_CHECK(whole.has_value() == (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())), key);
    if (whole) FUZZ_CHECK(static_cast<uint64_t>(*whole) == u, key);
  } else if (v->is_number_integer()) {
    FUZZ_CHECK(whole && *whole == v->get<int64_t>(), key);
  } else {
    const double d = v->get<double>();
    const bool integral = std::isfinite(d) && std::floor(d) == d;
    // A float gives a whole number only when nothing is lost: 3.0 may give 3 and nothing else, 2.5
    // must give none. Between 9.0e18 and 2^63 either outcome passes, but a value that is returned
    // must still be equal.
    if (whole) {
      FUZZ_CHECK(integral && d >= -kTwo63 && d < kTwo63 && static_cast<double>(*whole) == d, key);
    } else {
      // Integral values well inside the range must come through.
      FUZZ_CHECK(!(integral && std::fabs(d) < 9.0e18), key);
    }
  }
  // Compared with the optional getter's result, already checked above, so the two integer getters
  // cannot drift apart.
  FUZZ_CHECK(fields::get_int(packet, key, -7) == whole.value_or(-7), key);

  const json& object = fields::get_object(packet, key);
  FUZZ_CHECK(object.is_object(), key);
  // Compares addresses, not contents: the getter must return the packet's own member, not a copy,
  // and an empty object for a missing or mistyped one.
  FUZZ_CHECK((!absent && v->is_object()) ? &object == v : object.empty(), key);
  const json& array = fields::get_array(packet, key);
  FUZZ_CHECK(array.is_array(), key);
  FUZZ_CHECK((!absent && v->is_array()) ? &array == v : array.empty(), key);
}

// Reads every field the packet has, and one it lacks, with every getter; the
// two packets the core parses into records go through their parsers too.
class FieldReadingWindow : public net::NetworkClient {
 public:
  void read(const json& packet) {
    FUZZ_CHECK(packet.is_object(), "handlers receive objects only");
    ++handled;
    for (const auto& [key, value] : packet.items()) check_field(packet, key);
    // Covers the missing-key path. Should a packet really contain this key, the check still holds,
    // because check_field looks the key up itself.
    check_field(packet, "\x02 absent");
  }
  void on_server_play_sound(const json& p) override { read(p); }
  void on_server_play_music(const json& p) override { read(p); }
  void on_server_play_ambience(const json& p) override { read(p); }
  void on_server_stop_ambience(const json& p) override { read(p); }
  void on_server_add_playlist(const json& p) override { read(p); }
  void on_server_start_playlist(const json& p) override { read(p); }
  void on_server_remove_playlist(const json& p) override { read(p); }
  void on_server_get_playlist_duration(const json& p) override { read(p); }
  void on_server_menu(const json& p) override {
    read(p);
    const tarvoss::shell::ParsedMenu menu = tarvoss::shell::parse_menu_packet(p, nullptr);
    // Ids and sounds are kept in lists parallel to the rows, so a shorter list would be indexed
    // past its end by code that uses the row number.
    FUZZ_CHECK(menu.item_ids.size() == menu.items.size(), "one id slot per row");
    FUZZ_CHECK(menu.item_sounds.size() == menu.items.size(), "one sound slot per row");
  }
  void on_server_request_input(const json& p) override { read(p); }
  void on_server_document_editor(const json& p) override { read(p); }
  void on_server_clear_ui(const json& p) override { read(p); }
  void on_server_game_list(const json& p) override { read(p); }
  void on_server_disconnect(const json& p) override { read(p); }
  void on_update_options_lists(const json& p) override { read(p); }
  void on_open_client_options(const json& p) override { read(p); }
  void on_open_server_options(const json& p) override { read(p); }
  void on_table_create(const json& p) override { read(p); }
  void on_server_pong(const json& p) override { read(p); }
  void on_receive_chat(const json& p) override { read(p); }
  void on_server_status(const json& p) override { read(p); }
  void on_server_speak(const json& p) override {
    read(p);
    // Getting no result is accepted here; a result with empty text is not.
    if (auto speak = tarvoss::shell::parse_speak_packet(p)) FUZZ_CHECK(!speak->text.empty(), "speak text");
  }
  void on_authorize_success(const json& p) override { read(p); }

  // Grows for the whole run, since the window is shared by all inputs; compare it before and after
  // a dispatch instead of expecting an absolute value.
  int handled = 0;
};

// Runs each task inside post(), on the caller's thread, so a posted handler has finished and been
// counted by the time the dispatch returns. A queueing dispatcher would make the count below read
// too early.
class InlineDispatcher : public net::UiDispatcher {
 public:
  void post(std::function<void()> task) override { task(); }
};

}  // namespace

// Parses the same bytes twice, through the client's path and with the parser alone, and compares
// the outcomes; an accepted packet is then dispatched and the handler calls counted. Refused text
// is an ordinary outcome and ends the run early.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (tarvoss::fuzz::quiet_logging(), true);
  (void)quiet;
  // Declared before the manager, which is given a reference to it: statics are destroyed in
  // reverse order, so the window outlives the manager.
  static FieldReadingWindow window;
  static net::NetworkManager manager(window, std::make_shared<InlineDispatcher>());

  // Built with an explicit size because the input has no terminator and may contain zero bytes.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const net::ParsedMessage parsed = net::parse_server_message(text);

  // The nesting check refuses only what is too deep: whatever the parser
  // reads on its own within the limit must come through unchanged.
  json plain;
  const bool is_json = tarvoss::fuzz::parse_json(text, plain);
  if (parsed.packet) {
    FUZZ_CHECK(parsed.error.empty(), parsed.error);
    FUZZ_CHECK(is_json && *parsed.packet == plain, "same value as the parser alone");
    FUZZ_CHECK(tarvoss::fuzz::nesting_depth(*parsed.packet) <= net::kMaxMessageNesting, "nesting limit");
  } else {
    FUZZ_CHECK(!parsed.error.empty(), "a refusal has a reason");
    // Only two grounds for refusal are accepted: the parser alone fails too, or the value is
    // nested deeper than the limit.
    FUZZ_CHECK(!is_json || tarvoss::fuzz::nesting_depth(plain) > net::kMaxMessageNesting,
               "valid JSON within the limit refused: " + parsed.error);
    return 0;
  }

  const json& packet = *parsed.packet;
  const int before = window.handled;
  manager._handle_packet(packet);
  if (packet.is_object()) {
    const std::string type = fields::get_string(packet, "type");
    // Three types are accepted by name besides those in the handler table. A type newly dispatched
    // outside the table must be added here, or its handler call counts as one too many.
    const bool routed = net::find_packet_handler(type) != nullptr || type == "speak" ||
                        type == "authorize_success" || type == "refresh_session_success";
    FUZZ_CHECK(window.handled - before == (routed ? 1 : 0), "one handler per known type: " + type);
  } else {
    FUZZ_CHECK(window.handled == before, "a value that is not an object reaches no handler");
  }
  return 0;
}
