/*
 * Stores text messages in named buffers, moves a review cursor over them, and reads and writes the
 * list of muted names in a JSON settings file. One index picks the buffer under review, and each
 * buffer has its own position, counted back from its newest message. New text enters through
 * add_history or add_item. The review keys first change the index, position or mute state and then
 * build the announcement from the result. Muting affects what add_history reports back, not what
 * is stored.
 */
#include "core/shell/buffer_system.h"

#include <chrono>
#include <system_error>

#include "core/common/i18n.h"
#include "core/common/json_file.h"
#include "core/common/logging.h"
#include "core/common/packet_fields.h"

namespace tarvoss::shell {

namespace {

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The list is static because items() returns a reference, which must outlive the call when the
// name is unknown.
const std::vector<MessageItemPtr>& no_items() {
  static const std::vector<MessageItemPtr> empty;
  return empty;
}

}  // namespace

BufferSystem::BufferSystem() : BufferSystem(Clock(now_seconds)) {}

// An empty Clock is replaced by the system clock, since calling an empty std::function in add_item
// would throw. The test runs before the move, so the parameter is still intact when it is checked.
BufferSystem::BufferSystem(Clock clock) : clock_(clock ? std::move(clock) : Clock(now_seconds)) {}

// Adds the name to the message map, the review order and the positions together; the review
// functions rely on these three agreeing. The early return keeps the messages and position of a
// known buffer and prevents a second entry in the order.
void BufferSystem::create_buffer(const std::string& name) {
  if (buffers_.count(name) != 0) return;
  buffers_[name];
  buffer_order_.push_back(name);
  buffer_positions_[name] = 0;
}

void BufferSystem::create_default_buffers() {
  for (auto name : kDefaultBufferNames) create_buffer(std::string(name));
}

MessageItemPtr BufferSystem::add_item(const std::string& buffer_name, const std::string& text) {
  create_buffer(buffer_name);
  auto item = std::make_shared<const MessageItem>(MessageItem{text, clock_()});
  buffers_[buffer_name].push_back(item);
  // An item aimed at "all" was already stored above, so this test keeps it from appearing there
  // twice.
  if (buffer_name != "all") {
    auto all = buffers_.find("all");
    if (all != buffers_.end()) all->second.push_back(item);
  }
  return item;
}

// Stops at the last buffer instead of wrapping round. Adding to the index, rather than subtracting
// from the size, keeps the test correct when there are no buffers.
void BufferSystem::next_buffer() {
  if (current_buffer_index_ + 1 < buffer_order_.size()) ++current_buffer_index_;
}

void BufferSystem::previous_buffer() {
  if (current_buffer_index_ > 0) --current_buffer_index_;
}

void BufferSystem::first_buffer() { current_buffer_index_ = 0; }

void BufferSystem::last_buffer() {
  if (!buffer_order_.empty()) current_buffer_index_ = buffer_order_.size() - 1;
}

std::string BufferSystem::get_current_buffer_name() const {
  if (current_buffer_index_ >= buffer_order_.size()) return {};
  return buffer_order_[current_buffer_index_];
}

void BufferSystem::move_in_buffer(std::string_view direction) {
  if (current_buffer_index_ >= buffer_order_.size()) return;
  const std::string& name = buffer_order_[current_buffer_index_];
  const std::size_t size = buffers_[name].size();
  std::size_t& position = buffer_positions_[name];
  if (direction == "older") {
    // Without the size test, size - 1 on an empty buffer would wrap to a huge unsigned value and
    // the position could run past the list.
    if (size > 0 && position < size - 1) ++position;
  } else if (direction == "newer") {
    if (position > 0) --position;
  } else if (direction == "oldest") {
    if (size > 0) position = size - 1;
  } else if (direction == "newest") {
    position = 0;
  }
}

MessageItemPtr BufferSystem::get_current_item() const {
  if (current_buffer_index_ >= buffer_order_.size()) return nullptr;
  const std::string& name = buffer_order_[current_buffer_index_];
  const auto& list = items(name);
  const std::size_t position = this->position(name);
  if (list.empty() || position >= list.size()) return nullptr;
  // Messages are stored oldest first while the position counts from the newest, so the index is
  // mirrored: with 3 messages, position 0 gives index 2 and position 2 gives index 0.
  return list[list.size() - 1 - position];
}

BufferInfo BufferSystem::get_buffer_info() const {
  if (current_buffer_index_ >= buffer_order_.size()) return {};
  const std::string& name = buffer_order_[current_buffer_index_];
  return {name, items(name).size(), position(name)};
}

void BufferSystem::toggle_mute(const std::string& name) {
  // erase returns how many names it removed, so 0 means the name was not muted and is inserted. No
  // buffer of that name has to exist, which lets saved mutes be applied before the buffers are
  // created.
  if (!muted_buffers_.erase(name)) muted_buffers_.insert(name);
}

bool BufferSystem::is_muted(const std::string& name) const { return muted_buffers_.count(name) != 0; }

std::set<std::string> BufferSystem::get_muted_buffers() const { return muted_buffers_; }

// Empties this one list only. Messages also held by "all" stay there, because both lists share
// ownership of them.
void BufferSystem::clear_buffer(const std::string& name) {
  auto it = buffers_.find(name);
  if (it == buffers_.end()) return;
  it->second.clear();
  buffer_positions_[name] = 0;
}

// The buffers themselves, their order, the mutes and the buffer under review are kept.
void BufferSystem::clear_all_buffers() {
  for (auto& [name, list] : buffers_) {
    list.clear();
    buffer_positions_[name] = 0;
  }
}

const std::vector<MessageItemPtr>& BufferSystem::items(const std::string& name) const {
  auto it = buffers_.find(name);
  return it == buffers_.end() ? no_items() : it->second;
}

std::size_t BufferSystem::position(const std::string& name) const {
  auto it = buffer_positions_.find(name);
  return it == buffer_positions_.end() ? 0 : it->second;
}

HistoryAction BufferSystem::add_history(const std::string& text, const std::string& buffer_name,
                                        bool speak_aloud) {
  add_item(buffer_name, text);
  // The mute that counts is the one of the buffer under review, not the target.
  if (is_muted(get_current_buffer_name())) return {};
  return {true, speak_aloud};
}

std::string BufferSystem::buffer_announcement() const {
  const BufferInfo info = get_buffer_info();
  // The five buffers of the client by their names in the player's language
  // (marked for the catalog in buffer_system.h); any other as it stands.
  const std::string name = i18n::tr(info.name.c_str());
  const std::string count = std::to_string(info.count);
  return is_muted(info.name) ? i18n::fill(i18n::tr("%s, muted. %s items"), {name, count})
                             : i18n::fill(i18n::tr("%s. %s items"), {name, count});
}

std::optional<std::string> BufferSystem::message_announcement() const {
  auto item = get_current_item();
  if (!item) return std::nullopt;
  return item->text;
}

// Movement stops at either end, so a key pressed there announces the same buffer or message again.
ReviewResult BufferSystem::review(ReviewKey key) {
  switch (key) {
    case ReviewKey::previous_buffer: previous_buffer(); return {buffer_announcement(), false};
    case ReviewKey::next_buffer: next_buffer(); return {buffer_announcement(), false};
    case ReviewKey::first_buffer: first_buffer(); return {buffer_announcement(), false};
    case ReviewKey::last_buffer: last_buffer(); return {buffer_announcement(), false};
    case ReviewKey::older_message: move_in_buffer("older"); return {message_announcement(), false};
    case ReviewKey::newer_message: move_in_buffer("newer"); return {message_announcement(), false};
    case ReviewKey::oldest_message: move_in_buffer("oldest"); return {message_announcement(), false};
    case ReviewKey::newest_message: move_in_buffer("newest"); return {message_announcement(), false};
    case ReviewKey::toggle_mute: {
      if (buffer_order_.empty()) return {};
      // The untranslated name is the key for the mute state; the translated one is only for
      // speech. The state is read after the toggle, so the text reports the new state.
      const std::string name = get_current_buffer_name();
      toggle_mute(name);
      const std::string shown = i18n::tr(name.c_str());
      return {i18n::fill(is_muted(name) ? i18n::tr("Buffer %s muted.") : i18n::tr("Buffer %s unmuted."), {shown}),
              true};
    }
  }
  return {};
}

// Returns only the part to append: "b" after a box holding "a" gives a line break, "b" and a line
// break; after "a" with its own line break, just "b" and a line break.
std::string history_append_text(const std::string& message, const std::string& history_text) {
  std::string out;
  if (!history_text.empty() && history_text.back() != '\n') out += '\n';
  out += message;
  out += '\n';
  return out;
}

std::optional<SpeakRequest> parse_speak_packet(const json& packet) {
  SpeakRequest request;
  request.text = fields::get_string(packet, "text");
  if (request.text.empty()) return std::nullopt;
  request.buffer = fields::get_string(packet, "buffer", "misc");
  // A muted packet still yields a request, so its text can be stored without being spoken.
  request.speak_aloud = !fields::get_bool(packet, "muted", false);
  return request;
}

std::filesystem::path preferences_path(const std::filesystem::path& settings_dir) {
  return settings_dir / "preferences.json";
}

namespace {

// Missing and damaged are kept apart because save_preferences may write straight away in the first
// case but must move the old file aside in the second.
enum class FileState { missing, good, damaged };

// Reads the preferences file and says whether it may be overwritten as is.
FileState read_preferences(const std::filesystem::path& path, json& out) {
  // Set first, so every outcome except good leaves the caller with an empty object.
  out = json::object();
  std::error_code ec;
  // A failed existence check counts as damaged, since a file may be there after all.
  if (!std::filesystem::exists(path, ec)) return ec ? FileState::damaged : FileState::missing;
  try {
    json parsed = parse_settings_json(read_text_file(path));
    if (!parsed.is_object()) {
      logging::debug("preferences.json does not hold an object; using defaults");
      return FileState::damaged;
    }
    out = std::move(parsed);
    return FileState::good;
  } catch (const std::exception& e) {
    logging::debug(std::string("Could not read preferences.json: ") + e.what());
    return FileState::damaged;
  }
}

}  // namespace

json load_preferences(const std::filesystem::path& path) {
  json out;
  read_preferences(path, out);
  return out;
}

void apply_muted_preferences(BufferSystem& buffers, const json& preferences) {
  for (const json& name : fields::get_array(preferences, "muted_buffers")) {
    // toggle_mute would unmute a name that is already muted, so the check is needed; it also keeps
    // a name listed twice muted.
    if (name.is_string() && !buffers.is_muted(name.get<std::string>()))
      buffers.toggle_mute(name.get<std::string>());
  }
}

bool save_preferences(const std::filesystem::path& path, const std::set<std::string>& muted) {
  json preferences;
  // The existing file is read first so that its other keys survive the rewrite. keep_aside runs
  // only for a damaged file, and the new file then starts from an empty object.
  if (read_preferences(path, preferences) == FileState::damaged && !keep_aside(path)) {
    logging::debug("preferences.json is damaged and could not be moved aside; not saved");
    return false;
  }
  // The list is replaced, not merged, so names unmuted since the last save drop out.
  preferences["muted_buffers"] = json::array();
  for (const auto& name : muted) preferences["muted_buffers"].push_back(name);
  try {
    save_settings_json(path, preferences);
    return true;
  } catch (const std::exception& e) {
    logging::debug(std::string("Could not save preferences.json: ") + e.what());
    return false;
  }
}

}  // namespace tarvoss::shell
