#include "ui/main_window_fixture.h"

#include <wx/textctrl.h>

#include "core/net/network_manager.h"

#include "support/sound_files.h"

namespace tarvoss::test {

MainWindowFixture::MainWindowFixture() : MainWindowFixture(Setup{}) {}

MainWindowFixture::MainWindowFixture(Setup setup) : setup_(std::move(setup)) {
  peer = std::make_unique<WsTestPeer>(setup_.peer);
  std::filesystem::create_directories(dir / "sounds");
  for (const char* name : {"open.ogg", "connectloop.ogg", "welcome.ogg", "menuclick.ogg", "menuenter.ogg",
                           "notify.ogg", "pingstart.ogg", "pingstop.ogg", "chat.ogg", "chatlocal.ogg", "row.ogg"}) {
    ToneSpec tone;
    tone.seconds = std::string(name) == "connectloop.ogg" ? 2.0 : 0.05;
    write_tone(dir / ("sounds/" + std::string(name)), tone);
  }
  mixer = audio::Mixer::create(48000);
  sounds = std::make_shared<audio::SoundManager>(mixer, dir / "sounds");
  if (setup_.with_store) {
    store = std::make_shared<config::ConfigManager>(dir / "settings", std::make_shared<config::MemoryCredentialStore>());
    server_id = store->add_server("Test", "127.0.0.1", peer->port());
    account_id = *store->add_account(server_id, "alice", "secret");
  }
}

MainWindowFixture::~MainWindowFixture() {
  if (window_) {
    window_->Destroy();
    pump_events();
  }
}

ui::Credentials MainWindowFixture::credentials() const {
  ui::Credentials c;
  c.username = "alice";
  c.password = "secret";
  c.server_url = peer->url();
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

 private:
  std::shared_ptr<RecordingSpeaker> to_;
};
}  // namespace

ui::MainWindow& MainWindowFixture::open(ui::Credentials credentials) {
  ui::MainWindow::Parts parts;
  parts.speaker = std::make_unique<ForwardingSpeaker>(speaker);
  parts.sound_manager = sounds;
  parts.settings_dir = (dir / "settings").string();
  parts.timings = setup_.timings;
  window_ = new ui::MainWindow(std::move(credentials), std::move(parts));
  window_->Show();
  return *window_;
}

bool MainWindowFixture::wait_connected() {
  return pump_until([&] { return window_ && window_->connected; });
}

std::string MainWindowFixture::history() const {
  return window_ ? window_->history_text()->GetValue().utf8_string() : std::string();
}

bool MainWindowFixture::spoke(const std::string& text) const {
  for (const auto& t : speaker->texts()) {
    if (t == text) return true;
  }
  return false;
}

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

bool MainWindowFixture::sync_received() {
  const int n = ++syncs_;
  peer->send({{"type", "open_server_options"}, {"options", {{"test_sync", n}}}});
  return pump_until([&] { return window_ && window_->server_options.value("test_sync", 0) == n; });
}

json MainWindowFixture::profiles_file() const { return json::parse(read_file(store->profiles_path())); }

}  // namespace tarvoss::test
