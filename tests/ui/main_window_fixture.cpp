/*
 * Runs a real main window against a WebSocket peer in the same process and records what the window
 * plays, says and sends. The constructor prepares the peer, sound files, mixer and settings;
 * open() then builds a window from them, and the destructor removes it and reports packets that
 * broke the schema. Tests act on the window or send from the peer, then wait with the sync calls,
 * which pass a numbered marker through the connection and rely on packets keeping their order. The
 * waits run the event loop, since the window handles its packets there.
 */
#include "ui/main_window_fixture.h"

#include <gtest/gtest.h>
#include <wx/eventfilter.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "core/net/network_manager.h"

#include "support/sound_files.h"

namespace tarvoss::test {

// Noted before the call goes on, so a request is recorded even when the sound cannot be played.
bool RecordingSounds::play_sound(const std::string& name, double volume, double pan, double pitch) {
  note(name, volume);
  return SoundManager::play_sound(name, volume, pan, pitch);
}
// The 0.5 is a fixed value for the record, not one read from the sound manager.
void RecordingSounds::play_menuclick() {
  note("menuclick", 0.5);
  SoundManager::play_menuclick();
}
void RecordingSounds::play_menuenter() {
  note("menuenter", 0.5);
  SoundManager::play_menuenter();
}
void RecordingSounds::note(const std::string& name, double volume) {
  std::lock_guard lock(mutex_);
  played_.push_back({name, volume});
}
// Returns a copy made under the lock, so the caller can go through it while further sounds are
// noted.
std::vector<RecordingSounds::Played> RecordingSounds::played() const {
  std::lock_guard lock(mutex_);
  return played_;
}
void RecordingSounds::clear() {
  std::lock_guard lock(mutex_);
  played_.clear();
}

// Checks packets in both directions against the schema but lets them all pass: a problem is stored
// and "no problem" returned. The test runs on as usual, and the fixture's destructor turns the
// stored problems into failures.
class PacketAudit : public net::PacketValidator {
 public:
  PacketAudit() : schema_(std::filesystem::path(TARVOSS_PACKET_SCHEMA)) {}
  std::optional<std::string> validate_outgoing(const json& packet) const override {
    // The fixture's own markers (test_sync, test_marker) are not client packets.
    if (packet.is_object() && packet.value("type", "").rfind("test_", 0) == 0) return std::nullopt;
    note("sent", packet, schema_.validate_outgoing(packet));
    return std::nullopt;
  }
  std::optional<std::string> validate_incoming(const json& packet) const override {
    note("received", packet, schema_.validate_incoming(packet));
    return std::nullopt;
  }
  bool available() const override { return true; }
  std::vector<std::string> problems() const {
    std::lock_guard lock(mutex_);
    return problems_;
  }

 private:
  void note(const char* direction, const json& packet, const std::optional<std::string>& problem) const {
    if (!problem) return;
    std::lock_guard lock(mutex_);
    // Invalid UTF-8 is replaced, because dump would otherwise throw on it, and the text is cut to
    // 200 bytes to keep the failure readable.
    problems_.push_back(std::string(direction) + " " +
                        packet.dump(-1, ' ', false, json::error_handler_t::replace).substr(0, 200) + ": " + *problem);
  }
  net::SchemaPacketValidator schema_;
  // Mutable because the validator's interface is const while each check may add a problem.
  mutable std::mutex mutex_;
  mutable std::vector<std::string> problems_;
};

MainWindowFixture::MainWindowFixture() : MainWindowFixture(Setup{}) {}

MainWindowFixture::MainWindowFixture(Setup setup) : setup_(std::move(setup)) {
  // The peer comes first: its port is needed for the server entry below.
  peer = std::make_unique<WsTestPeer>(setup_.peer);
  std::filesystem::create_directories(dir / "sounds");
  for (const char* name : {"open.ogg", "connectloop.ogg", "welcome.ogg", "menuclick.ogg", "menuenter.ogg",
                           "notify.ogg", "pingstart.ogg", "pingstop.ogg", "chat.ogg", "chatlocal.ogg", "row.ogg",
                           "typing1.ogg", "typing2.ogg", "typing3.ogg", "typing4.ogg"}) {
    ToneSpec tone;
    // Short tones keep the tests quick; only the connect loop gets 2 s.
    tone.seconds = std::string(name) == "connectloop.ogg" ? 2.0 : 0.05;
    write_tone(dir / ("sounds/" + std::string(name)), tone);
  }
  mixer = audio::Mixer::create(48000);
  sounds = std::make_shared<RecordingSounds>(mixer, dir / "sounds");
  if (setup_.with_store) {
    store = std::make_shared<config::ConfigManager>(dir / "settings", std::make_shared<config::MemoryCredentialStore>());
    server_id = store->add_server("Test", "127.0.0.1", peer->port());
    account_id = *store->add_account(server_id, "alice", "secret");
  }
}

// The window goes first, with its pending events run, while the peer, sounds and store it uses
// still exist. After that no packet can add to the problems being reported.
MainWindowFixture::~MainWindowFixture() {
  if (window_) {
    window_->Destroy();
    pump_events();
  }
  if (audit_ && !setup_.allow_invalid_packets) {
    for (const std::string& problem : audit_->problems()) ADD_FAILURE() << "Packet outside the schema: " << problem;
  }
}

ui::Credentials MainWindowFixture::credentials() const {
  ui::Credentials c;
  c.username = "alice";
  c.password = "secret";
  c.server_url = peer->url();
  // Without a store the ids stay empty and no config manager is passed, which is how tests get a
  // window that saves nothing.
  if (store) {
    c.server_id = server_id;
    c.account_id = account_id;
    c.config_manager = store;
  }
  return c;
}

ui::MainWindow& MainWindowFixture::open() { return open(credentials()); }

namespace {
// The window owns its speaker; this one hands speech to the fixture's
// recorder, which outlives the window so tests can read it afterwards.
class ForwardingSpeaker : public speech::Speaker {
 public:
  explicit ForwardingSpeaker(std::shared_ptr<RecordingSpeaker> to) : to_(std::move(to)) {}
  void speak(const std::string& text, bool interrupt) override { to_->speak(text, interrupt); }
  void set_availability_listener(std::function<void(bool available)> listener) override {
    to_->set_availability_listener(std::move(listener));
  }

 private:
  std::shared_ptr<RecordingSpeaker> to_;
};
}  // namespace

// The window is deleted through Destroy(), not by the fixture's pointer. A second call overwrites
// that pointer, so a test has to destroy the first window itself beforehand.
ui::MainWindow& MainWindowFixture::open(ui::Credentials credentials) {
  ui::MainWindow::Parts parts;
  parts.speaker = std::make_unique<ForwardingSpeaker>(speaker);
  parts.sound_manager = sounds;
  parts.settings_dir = (dir / "settings").string();
  parts.timings = setup_.timings;
  parts.extra_root_certificates_pem = setup_.extra_root_certificates_pem;
  // A validator from the setup takes the place of the audit, so such a test gets no schema report
  // at its end.
  if (setup_.validator) {
    parts.validator = setup_.validator;
  } else {
    // Made once and shared by the windows of one fixture, so problems from an earlier window are
    // still reported.
    if (!audit_) audit_ = std::make_shared<PacketAudit>();
    parts.validator = audit_;
  }
  parts.login = setup_.login;
  parts.host_lookup = setup_.host_lookup;
  window_ = new ui::MainWindow(std::move(credentials), std::move(parts));
  if (setup_.show_with_first_menu) {
    window_->show_with_first_menu();
  } else {
    window_->Show();
  }
  return *window_;
}

bool MainWindowFixture::wait_connected() {
  return pump_until([&] { return window_ && window_->session().connected(); });
}

std::string MainWindowFixture::history() const {
  return window_ ? window_->history_text()->GetValue().utf8_string() : std::string();
}

bool MainWindowFixture::spoke(const std::string& text) const {
  for (const auto& t : speaker->texts()) {
    // The whole text must match; a part of a longer utterance does not count.
    if (t == text) return true;
  }
  return false;
}

// Looks through all packets the peer has so far, including those from before the call, and returns
// the first of the type. A second "ping" can't be awaited this way; compare counts from packets()
// instead. Empty when the deadline passes.
std::optional<json> MainWindowFixture::wait_packet(const std::string& type, std::chrono::milliseconds deadline) {
  std::optional<json> found;
  pump_until(
      [&] {
        for (const json& p : peer->packets()) {
          if (p.is_object() && p.value("type", "") == type) {
            found = p;
            return true;
          }
        }
        return false;
      },
      deadline);
  return found;
}

std::vector<json> MainWindowFixture::packets(const std::string& type) const {
  std::vector<json> out;
  for (const json& p : peer->packets()) {
    if (p.is_object() && p.value("type", "") == type) out.push_back(p);
  }
  return out;
}

// Returns what the window sent while the action ran, delimited by a marker sent right after it.
// With 5 packets before and the marker at index 7, the result is packets 5 and 6. If the marker
// never arrives the result is empty, just as if nothing had been sent.
std::vector<json> MainWindowFixture::sent_during(const std::function<void()>& action) {
  const std::size_t before = peer->packets().size();
  action();
  const json marker = {{"type", "test_marker"}, {"n", ++markers_}};
  window_->network().send_packet(marker);
  std::vector<json> sent;
  pump_until([&] {
    const auto all = peer->packets();
    for (std::size_t i = before; i < all.size(); ++i) {
      if (all[i] == marker) {
        sent.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
      }
    }
    return false;
  });
  return sent;
}

// Waits until a numbered text from the peer shows in the history. The numbers only grow, so a
// search for "sync 10" cannot be met by an earlier "sync 1". A timeout is not reported.
void MainWindowFixture::sync() {
  const std::string text = "sync " + std::to_string(++markers_);
  peer->send({{"type", "speak"}, {"text", text}, {"muted", true}});
  pump_until([&] { return history().find(text) != std::string::npos; });
}

namespace {
// Counts releases of keys other than modifiers, whichever window gets them.
// (The code of a shifted punctuation key may differ from the one pressed.)
class KeyUpCounter : public wxEventFilter {
 public:
  KeyUpCounter() { wxEvtHandler::AddFilter(this); }
  ~KeyUpCounter() override { wxEvtHandler::RemoveFilter(this); }
  int FilterEvent(wxEvent& event) override {
    if (event.GetEventType() == wxEVT_KEY_UP) {
      switch (static_cast<wxKeyEvent&>(event).GetKeyCode()) {
        case WXK_SHIFT: case WXK_CONTROL: case WXK_ALT: case WXK_WINDOWS_LEFT: case WXK_WINDOWS_RIGHT: break;
        default: ++count;
      }
    }
    // Skip lets the event go on as usual; the filter only watches.
    return Event_Skip;
  }
  int count = 0;
};
}  // namespace

// Sends a key through the real input path and returns once its release has come back to a window.
// The counter is set up before the press so that a quick release isn't missed.
void MainWindowFixture::press(int key, int modifiers) {
  KeyUpCounter released;
  {
    // The simulator's X connection is flushed when it goes away.
    wxUIActionSimulator sim;
    sim.Char(key, modifiers);
  }
  EXPECT_TRUE(pump_until([&] { return released.count > 0; }, std::chrono::seconds(5)))
      << "key " << key << " was never released in a window";
  // Handles what the key press left in the queue, so the caller sees its effects.
  pump_events();
}
// True once a marker sent by the window has reached the peer; packets the window sent earlier have
// then arrived too. Each call takes a new number, so an old marker can't satisfy it.
bool MainWindowFixture::sync_sent() {
  const int n = ++syncs_;
  window_->network().send_packet({{"type", "test_sync"}, {"n", n}});
  return pump_until([&] {
    for (const json& p : packets("test_sync")) {
      if (p.value("n", 0) == n) return true;
    }
    return false;
  });
}

// The opposite direction: the peer sends a marker as a server option and waits until the window
// has stored it, by which time earlier packets have been handled. The marker stays behind in the
// window's server_options.
bool MainWindowFixture::sync_received() {
  const int n = ++syncs_;
  peer->send({{"type", "open_server_options"}, {"options", {{"test_sync", n}}}});
  return pump_until([&] { return window_ && window_->server_options.value("test_sync", 0) == n; });
}

// Reads the file anew on each call, so it shows what is saved and not what the store holds in
// memory. Needs a fixture with a store.
json MainWindowFixture::profiles_file() const { return json::parse(read_file(store->profiles_path())); }

}  // namespace tarvoss::test
