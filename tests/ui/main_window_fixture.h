#pragma once
// A main window wired to a WebSocket test peer on 127.0.0.1, a recording
// speaker, a real mixer (no device) and generated sound files.
#include <functional>
#include <memory>
#include <mutex>

#include <wx/weakref.h>

#include "core/audio/mixer.h"
#include "core/audio/sound_manager.h"
#include "core/config/config_manager.h"
#include "core/config/credential_store.h"
#include "core/net/packet_validator.h"
#include "support/recording_speaker.h"
#include "support/temp_dir.h"
#include "support/ws_test_peer.h"
#include "ui/main_window.h"
#include "ui/wx_test_support.h"

namespace tarvoss::test {

// The real sound manager, noting every sound the window and its menu list ask for.
class RecordingSounds : public audio::SoundManager {
 public:
  struct Played {
    std::string name;  // "menuclick" and "menuenter" for the menu sounds
    double volume;
    bool operator==(const Played&) const = default;
  };
  using SoundManager::SoundManager;
  bool play_sound(const std::string& name, double volume, double pan, double pitch) override;
  void play_menuclick() override;
  void play_menuenter() override;
  std::vector<Played> played() const;
  void clear();

 private:
  void note(const std::string& name, double volume);
  mutable std::mutex mutex_;
  std::vector<Played> played_;
};

// The shipped packet schema, watching without refusing: it notes every
// packet the window sends or receives that the schema would refuse.
class PacketAudit;

class MainWindowFixture {
 public:
  struct Setup {
    WsTestPeerOptions peer;
    bool with_store = true;  // a ConfigManager with a server and an account
    // Shown as soon as the first menu is in place (tests that check the
    // settling time set it).
    ui::MainWindow::Timings timings{.first_menu_settle_ms = 0};
    // The packet checks; by default the shipped schema in audit mode (below).
    std::shared_ptr<const net::PacketValidator> validator;
    // Tests that send malformed packets on purpose turn the audit off.
    bool allow_invalid_packets = false;
    std::optional<std::string> extra_root_certificates_pem;
    // The login dialog shown when the window goes back to it (none: Cancel).
    std::function<std::optional<ui::Credentials>(wxWindow* parent)> login;
    // Shown as the program shows it: once its first menu is in place.
    bool show_with_first_menu = false;
    // Name lookup (the system's when empty).
    net::HostLookup host_lookup;
  };

  MainWindowFixture();
  explicit MainWindowFixture(Setup setup);
  ~MainWindowFixture();

  // Builds the window (connecting at once) with the default credentials.
  ui::MainWindow& open();
  ui::MainWindow& open(ui::Credentials credentials);
  ui::Credentials credentials() const;

  // Pumps events until the window is authorized.
  bool wait_connected();
  // The history box's text.
  std::string history() const;
  bool spoke(const std::string& text) const;
  // Pumps until the peer has received a packet of `type` (the first one).
  std::optional<json> wait_packet(const std::string& type,
                                  std::chrono::milliseconds deadline = std::chrono::seconds(10));
  // Packets of `type` received so far.
  std::vector<json> packets(const std::string& type) const;
  // Runs `action`, then returns every packet the window sent meanwhile
  // (a marker sent after it bounds the wait).
  std::vector<json> sent_during(const std::function<void()>& action);
  // Pumps until the window has handled every packet the peer sent before.
  void sync();
  // Presses a key with XTest in whatever window has the X focus, and pumps
  // until its release has been handled.
  void press(int key, int modifiers = 0);
  // Round trips that put the test after everything before them: sync_sent
  // returns once the peer holds every packet the window sent so far,
  // sync_received once the window has handled every packet the peer sent.
  bool sync_sent();
  bool sync_received();
  // option_profiles.json as it is on disk.
  json profiles_file() const;
  bool window_gone() const { return !window_; }
  // Changes to the setup apply to windows opened afterwards.
  Setup& setup() { return setup_; }

  TempDir dir;
  std::unique_ptr<WsTestPeer> peer;
  std::shared_ptr<config::ConfigManager> store;
  std::string server_id;
  std::string account_id;
  std::shared_ptr<audio::Mixer> mixer;
  std::shared_ptr<RecordingSounds> sounds;
  std::shared_ptr<RecordingSpeaker> speaker = std::make_shared<RecordingSpeaker>();
  MessageBoxScript boxes;
  wxWeakRef<ui::MainWindow> window_;
  ui::MainWindow* window() const { return window_.get(); }

 private:
  Setup setup_;
  std::shared_ptr<PacketAudit> audit_;
  int markers_ = 0;
  int syncs_ = 0;
};

}  // namespace tarvoss::test
