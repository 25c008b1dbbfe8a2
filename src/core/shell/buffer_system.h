#pragma once
#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/i18n.h"
#include "core/common/json.h"

// Message buffers: everything the client tells the player in text is kept in a
// named buffer (and in "all") so that it can be reviewed later with the buffer
// and message keys. Nothing here touches a window: the main window asks these
// functions what to show and speak and does only the drawing and the speech.
namespace tarvoss::shell {

struct MessageItem {
  std::string text;
  double timestamp = 0.0;  // seconds since the Unix epoch, taken when added
};

// An item added to a named buffer is the same record in that buffer and "all".
using MessageItemPtr = std::shared_ptr<const MessageItem>;

// The buffers the main window creates, in review order.
inline constexpr std::array<std::string_view, 5> kDefaultBufferNames = {N_("all"), N_("table"), N_("chats"),
                                                                        N_("activity"), N_("misc")};

// What add_history should do with the history box after the item was stored.
struct HistoryAction {
  bool show = false;   // append to the history box
  bool speak = false;  // speak it, without interrupting
};

struct BufferInfo {
  std::string name;
  std::size_t count = 0;
  std::size_t position = 0;
};

// The review keys of the menu list.
enum class ReviewKey {
  previous_buffer,  // [
  next_buffer,      // ]
  first_buffer,     // Shift+[
  last_buffer,      // Shift+]
  older_message,    // ,
  newer_message,    // .
  oldest_message,   // Shift+,
  newest_message,   // Shift+.
  toggle_mute,      // F4
};

struct ReviewResult {
  std::optional<std::string> announcement;  // speak it, interrupting
  bool save_preferences = false;            // the mute state changed
};

class BufferSystem {
 public:
  using Clock = std::function<double()>;  // seconds since the epoch
  BufferSystem();
  explicit BufferSystem(Clock clock);

  void create_buffer(const std::string& name);
  void create_default_buffers();  // "all", "table", "chats", "activity", "misc"
  // Appends to the buffer (created when unknown) and to "all" when it exists.
  MessageItemPtr add_item(const std::string& buffer_name, const std::string& text);

  void next_buffer();
  void previous_buffer();
  void first_buffer();
  void last_buffer();
  std::string get_current_buffer_name() const;

  // "older", "newer", "oldest" or "newest"; anything else does nothing.
  void move_in_buffer(std::string_view direction);
  MessageItemPtr get_current_item() const;  // null when none
  BufferInfo get_buffer_info() const;

  void toggle_mute(const std::string& name);
  bool is_muted(const std::string& name) const;
  std::set<std::string> get_muted_buffers() const;

  void clear_buffer(const std::string& name);
  void clear_all_buffers();

  // Read access for the window and tests.
  const std::vector<std::string>& buffer_order() const { return buffer_order_; }
  std::size_t current_buffer_index() const { return current_buffer_index_; }
  const std::vector<MessageItemPtr>& items(const std::string& name) const;  // empty when unknown
  std::size_t position(const std::string& name) const;                      // 0 when unknown

  // The decisions of add_history: stores the item, then tells whether the
  // history box shows it (not while the buffer under review is muted) and
  // whether it is spoken.
  HistoryAction add_history(const std::string& text, const std::string& buffer_name = "misc",
                            bool speak_aloud = true);

  // Runs a review key and gives the text to speak:
  //   buffers:  "{name}{, muted}. {count} items"
  //   messages: the item's text (nothing for an empty buffer)
  //   F4:       "Buffer {name} muted." / "Buffer {name} unmuted."
  ReviewResult review(ReviewKey key);
  std::string buffer_announcement() const;
  std::optional<std::string> message_announcement() const;

 private:
  std::map<std::string, std::vector<MessageItemPtr>> buffers_;
  std::vector<std::string> buffer_order_;
  std::size_t current_buffer_index_ = 0;
  std::map<std::string, std::size_t> buffer_positions_;
  std::set<std::string> muted_buffers_;
  Clock clock_;
};

// The text to append to the history box for a message: a line break first
// when the box is not empty and does not end with one, and one after it.
std::string history_append_text(const std::string& message, const std::string& history_text);

// A `speak` packet: text (default empty), buffer (default "misc"), muted.
struct SpeakRequest {
  std::string text;
  std::string buffer = "misc";
  bool speak_aloud = true;
};
// Nothing for an empty text: the packet then does nothing at all.
std::optional<SpeakRequest> parse_speak_packet(const json& packet);

// preferences.json: a JSON object of which we own `muted_buffers`.
// The file in the settings folder: <home>/.tarvoss/preferences.json.
std::filesystem::path preferences_path(const std::filesystem::path& settings_dir);

// A missing, unreadable, invalid or non-object file gives an empty object.
json load_preferences(const std::filesystem::path& path);
// Mutes every name listed in `muted_buffers` that is not muted yet; entries
// that are not texts are skipped.
void apply_muted_preferences(BufferSystem& buffers, const json& preferences);
// Rewrites `muted_buffers` keeping every other key of the file. A damaged file
// is moved aside first so its contents are not lost; when that fails, nothing
// is written. Never throws; returns whether the file was written.
bool save_preferences(const std::filesystem::path& path, const std::set<std::string>& muted);

}  // namespace tarvoss::shell
