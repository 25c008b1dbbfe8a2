// The windows in the player's language: the login dialog, the main window and
// the options dialog read in German and Spanish (labels, titles and the
// accessible names the screen reader says), the core's history lines with
// them; settings files and numbers stay as they are; and paths in any
// script reach the windows whole.
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/notebook.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/translation.h>

#include "core/audio/mixer.h"
#include "core/audio/sound_manager.h"
#include "core/common/i18n.h"
#include "core/common/json.h"
#include "core/config/config_manager.h"
#include "ui/config_sharing.h"
#include "ui/demo_launch.h"
#include "ui/enhance_wx/accessible.h"
#include "ui/login_dialog.h"
#include "ui/login_test_support.h"
#include "ui/main_window_fixture.h"
#include "ui/options_dialog.h"
#include "ui/server_manager.h"
#include "ui/translations.h"

namespace tarvoss::ui {
namespace {

using test::MainWindowFixture;
using test::pump_until;

std::string utf8(const wxString& text) { return std::string(text.utf8_str()); }

// The desktop's language for one test: the environment a session in that
// language has, and the client's catalogs read again, as at start. The
// language the tests run in comes back after.
class ScopedLanguage {
 public:
  explicit ScopedLanguage(const char* locale) {
    for (const char* name : kNames) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
      unsetenv(name);
    }
    setenv("LANG", locale, 1);
    use_translations(TARVOSS_LOCALE_DIR);
  }
  ~ScopedLanguage() {
    for (const char* name : kNames) {
      auto it = saved_.find(name);
      if (it == saved_.end()) {
        unsetenv(name);
      } else {
        setenv(name, it->second.c_str(), 1);
      }
    }
    use_translations(TARVOSS_LOCALE_DIR);
  }
  ScopedLanguage(const ScopedLanguage&) = delete;
  ScopedLanguage& operator=(const ScopedLanguage&) = delete;

 private:
  static constexpr const char* kNames[] = {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES"};
  std::map<std::string, std::string> saved_;
};

struct LanguageCase {
  const char* locale;
  const char* language;  // of the catalog chosen, and of speech
  // Login dialog
  const char* login_title;
  const char* add_server;  // label, with its mnemonic
  const char* tree_name;   // accessible name
  const char* login_button;
  const char* cancel_button;
  // Main window
  const char* menu_label;
  const char* history_label;
  const char* history_name;
  const char* chat_name;
  const char* connecting;  // the core's history line, "%s" for the address
  // Options dialog
  const char* options_title;
  const char* music_name;  // accessible name of the volume spin control
  const char* first_page;
  const char* save_all;
  const char* done;
  const char* visible_rows;  // the table-start choices, joined by "|"
};

const LanguageCase kLanguages[] = {
    {"de_DE.UTF-8", "de", "Tarvoss-Anmeldung", "Server &hinzufügen", "Server und Konten", "&Anmelden", "Abbre&chen",
     "&Menü", "&Verlauf", "Verlauf", "Chat", "Verbinde mit %s …", "Client-Optionsprofil", "Musiklautstärke", "Audio",
     "Alle Einstellungen &speichern", "Fertig", "immer|fragen|nie"},
    {"es_ES.UTF-8", "es", "Inicio de sesión de Tarvoss", "Añadir servido&r", "Servidores y cuentas", "&Iniciar sesión",
     "&Cancelar", "&Menú", "&Historial", "Historial", "Chat", "Conectando con %s…", "Perfil de opciones del cliente",
     "Volumen de la música", "Audio", "&Guardar toda la configuración", "Hecho", "siempre|preguntar|nunca"},
    // The sources' own language when the desktop's has no catalog, or is C.
    {"C.UTF-8", "", "Tarvoss Login", "Add &Server", "Servers and accounts", "&Login", "&Cancel", "&Menu", "&History",
     "History", "Chat", "Connecting to %s...", "Client Options Profile", "Music Volume", "Audio", "&Save All Settings",
     "Done", "always|ask|never"},
};

std::string rows_joined(wxChoice* choice) {
  std::string out;
  for (unsigned i = 0; i < choice->GetCount(); ++i) out += std::string(i ? "|" : "") + utf8(choice->GetString(i));
  return out;
}

TEST(Translations, LoginDialogMainWindowAndOptionsInTheDesktopsLanguage) {
  for (const LanguageCase& c : kLanguages) {
    SCOPED_TRACE(c.locale);
    ScopedLanguage language(c.locale);
    EXPECT_EQ(i18n::speech_language(), c.language);

    {
      test::TestStore data;
      test::MessageBoxScript boxes({wxOK, wxOK});
      LoginDialog dialog(nullptr, data.store);
      EXPECT_EQ(utf8(dialog.GetTitle()), c.login_title);
      EXPECT_EQ(utf8(dialog.add_server_button()->GetLabel()), c.add_server);
      EXPECT_EQ(utf8(get_accessible_name(dialog.add_server_button())),
                utf8(wxControl::RemoveMnemonics(wxString::FromUTF8(c.add_server))));
      EXPECT_EQ(utf8(get_accessible_name(dialog.tree_window())), c.tree_name);
      EXPECT_EQ(utf8(dialog.login_button()->GetLabel()), c.login_button);
      EXPECT_EQ(utf8(dialog.cancel_button()->GetLabel()), c.cancel_button);
      // The window's name is no text for the player: tests and tools find it by it.
      EXPECT_EQ(dialog.tree_window()->GetName(), "Servers and accounts");
    }

    {
      MainWindowFixture f;
      auto& w = f.open();
      wxWindow* panel = w.GetChildren().front();
      std::vector<wxWindow*> order(panel->GetChildren().begin(), panel->GetChildren().end());
      ASSERT_EQ(order.size(), 9u);
      EXPECT_EQ(utf8(static_cast<wxStaticText*>(order[0])->GetLabel()), c.menu_label);
      EXPECT_EQ(utf8(static_cast<wxStaticText*>(order[7])->GetLabel()), c.history_label);
      EXPECT_EQ(utf8(get_accessible_name(w.history_text())), c.history_name);
      EXPECT_EQ(utf8(get_accessible_name(w.chat_input())), c.chat_name);
      EXPECT_EQ(utf8(get_accessible_name(w.menu_list())),
                utf8(wxControl::RemoveMnemonics(wxString::FromUTF8(c.menu_label))));
      // Written by the window and spoken: the client's words, the server's address.
      const std::string connecting = i18n::fill(c.connecting, {f.peer->url()});
      EXPECT_TRUE(pump_until([&] { return f.spoke(connecting); })) << connecting;
      ASSERT_TRUE(f.wait_connected());
      // What goes to the server stays as it is.
      auto authorize = f.wait_packet("authorize");
      ASSERT_TRUE(authorize);
      EXPECT_EQ((*authorize)["major"], 11);
      EXPECT_EQ((*authorize)["username"], "alice");
    }

    {
      test::TestStore data;
      const std::string alpha = data.store->add_server("Alpha", "alpha.example", 9000);
      auto mixer = audio::Mixer::create(48000);
      auto sounds = std::make_shared<audio::SoundManager>(mixer, data.dir.path());
      ClientOptionsDialog dialog(nullptr, data.store, alpha, json{{"en", "English"}}, sounds);
      EXPECT_EQ(utf8(dialog.GetTitle()), c.options_title);
      EXPECT_EQ(utf8(get_accessible_name(dialog.music_volume())), c.music_name);
      EXPECT_EQ(utf8(dialog.notebook()->GetPageText(0)), c.first_page);
      EXPECT_EQ(utf8(dialog.save_button()->GetLabel()), c.save_all);
      EXPECT_EQ(utf8(dialog.done_button()->GetLabel()), c.done);
      EXPECT_EQ(rows_joined(dialog.start_as_visible()), c.visible_rows);
      // The rows are shown translated, stored as they always were.
      dialog.start_as_visible()->SetSelection(2);
      wxCommandEvent save(wxEVT_BUTTON, dialog.save_button()->GetId());
      test::MessageBoxScript boxes({wxOK});
      dialog.save_button()->ProcessWindowEvent(save);
      const json& stored = data.store->profiles()["server_options"][alpha];
      EXPECT_EQ(stored["local_table"]["start_as_visible"], "never") << stored.dump();
    }
  }
}

// The keyring's warnings, the Save Failed box and the demo's problems read in
// the player's language as whole sentences, the reason or value kept where
// the language puts it.
TEST(Translations, KeyringSaveFailureAndDemoTextsInTheDesktopsLanguage) {
  struct Case {
    const char* locale;
    std::string locked_keyring;
    std::string unread_password;
    std::string save_failed;
    std::string demo_ended;
  };
  const std::vector<Case> cases = {
      {"de_DE.UTF-8",
       "Der Schlüsselbund des Systems ist gesperrt (dismissed). Entsperren Sie ihn mit der Passwortverwaltung Ihrer "
       "Arbeitsumgebung (Passwörter und Verschlüsselung) oder melden Sie sich ab und wieder an.\n\nPasswörter und "
       "Sitzungsschlüssel, die Sie jetzt eingeben oder erhalten, werden nur im Speicher gehalten: Sie gehen verloren, "
       "wenn Tarvoss beendet wird, es sei denn, der Schlüsselbund antwortet vorher.",
       "Das Passwort dieses Kontos konnte nicht aus dem Schlüsselbund des Systems gelesen werden, denn er hat nicht "
       "geantwortet (timeout). Ohne das Passwort meldet sich Tarvoss nicht an.\n\nVersuchen Sie es gleich noch einmal "
       "oder bearbeiten Sie das Konto und geben Sie sein Passwort ein.",
       "Die Anmeldung wird fortgesetzt, aber die Datei nennt noch den Server und das Konto",
       "Der Demo-Server ist nicht gestartet: Er wurde mit Code 1 beendet."},
      {"es_ES.UTF-8",
       "El depósito de claves del sistema está bloqueado (dismissed). Desbloquéelo con el gestor de contraseñas de su "
       "escritorio (Contraseñas y claves), o cierre la sesión y vuelva a entrar.\n\nLas contraseñas y los tokens de "
       "sesión que escriba o reciba ahora se guardan solo en memoria: se pierden al cerrar Tarvoss, salvo que el "
       "depósito de claves responda antes.",
       "No se pudo leer la contraseña de esta cuenta del depósito de claves del sistema, que no respondió (timeout). "
       "Tarvoss no inicia sesión sin ella.\n\nVuelva a intentarlo en un momento, o edite la cuenta y escriba su "
       "contraseña.",
       "El inicio de sesión continúa, pero el archivo aún indica el servidor y la cuenta",
       "El servidor de demostración no se inició: terminó con el código 1."},
      {"C.UTF-8",
       "The system keyring is locked (dismissed). Unlock it with your desktop's password manager (Passwords and "
       "Keys), or log out and in again.\n\nPasswords and refresh tokens you enter or receive now are kept in memory "
       "only: they are lost when Tarvoss closes, unless the keyring answers before then.",
       "The password of this account could not be read from the system keyring, which did not answer (timeout). "
       "Tarvoss does not log in without it.\n\nTry again in a moment, or edit the account and type its password.",
       "The login goes ahead, but the file still names the server and account",
       "The demo server did not start: it ended with code 1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    ScopedLanguage language(c.locale);
    config::SecretsStatus locked;
    locked.kept_in_memory = true;
    locked.locked = true;
    locked.reason = "dismissed";
    EXPECT_EQ(config::secrets_not_stored_message(locked), c.locked_keyring);
    EXPECT_EQ(config::password_not_read_message({"timeout", false}), c.unread_password);

    const config::SaveFailure failure{"/home/player/.tarvoss/identities.json", "No space left on device"};
    const std::string box = utf8(save_failure_message(
        failure, _("The login goes ahead, but the file still names the server and account you used before, so the "
                   "next start selects those.")));
    EXPECT_NE(box.find("/home/player/.tarvoss/identities.json"), std::string::npos) << box;
    EXPECT_NE(box.find("\n\n" + c.save_failed), std::string::npos) << box;

    stop_demo();
    wxString problem;
    EXPECT_FALSE(start_demo(problem, std::filesystem::path("/bin/false")));
    EXPECT_EQ(utf8(problem), c.demo_ended);
  }
}

// Numbers in files and packets are written the same whatever the language:
// only the messages follow the desktop.
TEST(Translations, NumbersStayPlainInEveryLanguage) {
  for (const char* locale : {"de_DE.UTF-8", "es_ES.UTF-8"}) {
    SCOPED_TRACE(locale);
    ScopedLanguage language(locale);
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    char printed[32];
    std::snprintf(printed, sizeof printed, "%.2f", 1234.5);
    EXPECT_STREQ(printed, "1234.50");
    EXPECT_EQ(wxString::Format("%.2f %d", 1234.5, 1234567), "1234.50 1234567");
    EXPECT_EQ(json({{"volume", 0.25}, {"port", 65535}}).dump(), R"({"volume":0.25,"port":65535})");

    test::TestStore data;
    const std::string alpha = data.store->add_server("Alpha", "alpha.example", 9000);
    data.store->set_client_option("audio/music_volume", 35, alpha, true);
    const std::string identities = test::read_file(data.store->identities_path());
    EXPECT_NE(identities.find("\"port\": 9000"), std::string::npos) << identities;
    const std::string profiles = test::read_file(data.store->profiles_path());
    EXPECT_NE(profiles.find("\"music_volume\": 35"), std::string::npos) << profiles;
  }
}

// A folder named in another script, made the working directory and HOME for
// one test.
class ScriptFolders {
 public:
  ScriptFolders() : home_(dir_ / "Σπίτι Élodie"), working_(home_ / "Música" / "Téléchargements") {
    std::filesystem::create_directories(working_);
    old_working_ = std::filesystem::current_path();
    std::filesystem::current_path(working_);
    if (const char* home = std::getenv("HOME")) old_home_ = home;
    setenv("HOME", home_.c_str(), 1);
  }
  ~ScriptFolders() {
    std::filesystem::current_path(old_working_);
    if (old_home_) {
      setenv("HOME", old_home_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& working() const { return working_; }

 private:
  test::TempDir dir_;
  std::filesystem::path home_;
  std::filesystem::path working_;
  std::filesystem::path old_working_;
  std::optional<std::string> old_home_;
};

TEST(Translations, PathsInAnyScriptReachTheWindowsWhole) {
  for (const char* locale : {"C.UTF-8", "de_DE.UTF-8"}) {
    SCOPED_TRACE(locale);
    ScopedLanguage language(locale);
    ScriptFolders folders;
    // The import and export dialogs start in the working folder.
    EXPECT_EQ(utf8(file_dialog_folder()), folders.working().string());
    EXPECT_FALSE(file_dialog_folder().empty());

    // The settings under a home named in Greek: a damaged file is reported
    // with its whole path, and the list is kept from it.
    const std::filesystem::path settings = folders.home() / ".tarvoss";
    std::filesystem::create_directories(settings);
    {
      std::FILE* file = std::fopen((settings / "identities.json").c_str(), "w");
      ASSERT_NE(file, nullptr);
      std::fputs("{ not json", file);
      std::fclose(file);
    }
    auto secrets = std::make_shared<config::MemoryCredentialStore>();
    auto store = std::make_shared<config::ConfigManager>(std::nullopt, secrets);
    EXPECT_EQ(store->identities_path(), settings / "identities.json");
    test::MessageBoxScript boxes({wxOK, wxOK});
    LoginDialog dialog(nullptr, store);
    ASSERT_TRUE(pump_until([&] { return !boxes.calls().empty(); }));
    const std::string message = utf8(boxes.calls()[0].message);
    EXPECT_NE(message.find((settings / "identities.json").string()), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace tarvoss::ui
