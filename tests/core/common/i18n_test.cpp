#include "core/common/i18n.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tarvoss::i18n {
namespace {

TEST(Fill, PlaceholdersTakeTheValuesInOrder) {
  struct Case {
    const char* pattern;
    std::vector<std::string> values;
    std::string filled;
  };
  const std::vector<Case> cases = {
      {"Connecting to %s...", {"ws://[::1]:8000"}, "Connecting to ws://[::1]:8000..."},
      {"Connected to %s as %s (server %s)", {"ws://a", "Zoë", "1.2"}, "Connected to ws://a as Zoë (server 1.2)"},
      // A value that holds a placeholder itself is not filled again.
      {"%s: %s", {"%s", "100%"}, "%s: 100%"},
      {"Music: %s%%", {"35"}, "Music: 35%"},
      // A language that orders the values otherwise.
      {"%2$s, dijo %1$s", {"Ana", "hola"}, "hola, dijo Ana"},
      // Too few values keep the placeholder; too many are dropped.
      {"%s and %s", {"one"}, "one and %s"},
      {"only %s", {"one", "two"}, "only one"},
      {"a lone % at the end %", {}, "a lone % at the end %"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string filled;
    switch (c.values.size()) {
      case 0:
        filled = fill(c.pattern, {});
        break;
      case 1:
        filled = fill(c.pattern, {c.values[0]});
        break;
      case 2:
        filled = fill(c.pattern, {c.values[0], c.values[1]});
        break;
      default:
        filled = fill(c.pattern, {c.values[0], c.values[1], c.values[2]});
        break;
    }
    EXPECT_EQ(filled, c.filled);
  }
}

// The environment of a desktop session for one test.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, std::string>& values) {
    for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES"}) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
      unsetenv(name);
    }
    for (const auto& [name, value] : values) setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES"}) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> saved_;
};

TEST(TranslatedLanguage, TheFirstOfThePlayersLanguagesWithACatalog) {
  test::TempDir dir;
  for (const char* language : {"de", "es", "pt_BR"}) {
    std::filesystem::create_directories(dir / language / "LC_MESSAGES");
    std::ofstream(dir / language / "LC_MESSAGES" / "tarvoss.mo") << "";
  }
  struct Case {
    std::map<std::string, std::string> environment;
    std::string language;
  };
  const std::vector<Case> cases = {
      {{{"LANG", "de_DE.UTF-8"}}, "de"},
      {{{"LANG", "es_MX.UTF-8"}}, "es"},
      {{{"LANG", "pt_BR.UTF-8"}}, "pt_BR"},
      {{{"LANG", "fr_FR.UTF-8"}}, ""},
      {{{"LANG", "C.UTF-8"}}, ""},
      {{}, ""},
      // LC_ALL, then LC_MESSAGES, come before LANG.
      {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "es_ES.UTF-8"}}, "es"},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "es_ES.UTF-8"}, {"LC_ALL", "C"}}, ""},
      // LANGUAGE lists the player's languages in order, first found wins.
      {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr:es:de"}}, "es"},
      // ... but counts only when the messages are not in the C locale.
      {{{"LANG", "C"}, {"LANGUAGE", "de"}}, ""},
      {{{"LANG", "de_DE@euro"}}, "de"},
  };
  for (const auto& c : cases) {
    std::string described;
    for (const auto& [name, value] : c.environment) described += name + "=" + value + " ";
    SCOPED_TRACE(described);
    ScopedEnvironment environment(c.environment);
    EXPECT_EQ(translated_language(dir.path()), c.language);
  }
}

// The core's texts through the built catalogs, as the client reads them.
TEST(Tr, HistoryLinesInThePlayersLanguage) {
  struct Case {
    const char* locale;
    std::string connecting;
    std::string one_account;
    std::string three_accounts;
    std::string speech;
  };
  const std::vector<Case> cases = {
      {"de_DE.UTF-8", "Verbinde mit %s …", "%s Konto", "%s Konten", "de"},
      {"es_ES.UTF-8", "Conectando con %s…", "%s cuenta", "%s cuentas", "es"},
      {"C.UTF-8", "Connecting to %s...", "%s account", "%s accounts", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    ScopedEnvironment environment(std::map<std::string, std::string>{{"LANG", c.locale}});
    init(TARVOSS_LOCALE_DIR);
    EXPECT_EQ(tr("Connecting to %s..."), c.connecting);
    EXPECT_EQ(tr_n("%s account", "%s accounts", 1), c.one_account);
    EXPECT_EQ(tr_n("%s account", "%s accounts", 3), c.three_accounts);
    EXPECT_EQ(speech_language(), c.speech);
    // A text the catalog does not have comes back as it is.
    EXPECT_STREQ(tr("A server's own words"), "A server's own words");
    // Only the messages follow the desktop.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
  }
}

}  // namespace
}  // namespace tarvoss::i18n
