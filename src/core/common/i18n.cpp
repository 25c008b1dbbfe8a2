/*
 * Looks up the client's messages through gettext and works out from the environment and the
 * catalog files which language they will be in. The folder given to init is kept in one static
 * path without a lock, and the lookups treat an empty path as "not bound yet" and answer in
 * English. So init has to run first, before other threads read that path. speech_language builds
 * on the same folder, while translated_language takes its own and needs no init.
 */
#include "core/common/i18n.h"

#include <libintl.h>

#include <clocale>
#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace tarvoss::i18n {
namespace {

std::filesystem::path& bound_dir() {
  static std::filesystem::path dir;
  return dir;
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// "de_DE.UTF-8@euro" -> "de_DE"
std::string without_codeset(const std::string& name) {
  std::string code = name.substr(0, name.find_first_of(".@"));
  return code;
}

// With LANG=de_DE.UTF-8 and LANGUAGE=pt_BR:es the result is pt_BR, es, de_DE. Duplicates are kept,
// as the caller stops at the first match.
std::vector<std::string> wanted_languages() {
  std::vector<std::string> wanted;
  // The locale of the messages decides whether LANGUAGE counts at all, as
  // it does for gettext: a C or POSIX locale means English.
  std::string locale = env("LC_ALL");
  if (locale.empty()) locale = env("LC_MESSAGES");
  if (locale.empty()) locale = env("LANG");
  const std::string code = without_codeset(locale);
  // The codeset is already cut off, so "C.UTF-8" counts as "C" here too.
  if (code.empty() || code == "C" || code == "POSIX") return wanted;
  const std::string list = env("LANGUAGE");
  size_t start = 0;
  while (start <= list.size()) {
    // On the last entry find gives npos, which min turns into the list's size; start then passes
    // the size and ends the loop. Empty entries, as in "de::es", are skipped.
    const size_t end = std::min(list.find(':', start), list.size());
    if (end > start) wanted.push_back(without_codeset(list.substr(start, end - start)));
    start = end + 1;
  }
  wanted.push_back(code);
  return wanted;
}

bool has_catalog(const std::filesystem::path& dir, const std::string& language) {
  std::error_code error;
  // The error_code overload keeps an unreadable folder from throwing; it counts as no catalog.
  return std::filesystem::is_regular_file(dir / language / "LC_MESSAGES" / (std::string(kDomain) + ".mo"), error);
}

}  // namespace

void init(const std::filesystem::path& dir) {
  // Messages only; LC_NUMERIC and the rest stay "C".
  std::setlocale(LC_MESSAGES, "");
  bound_dir() = dir;
  bindtextdomain(kDomain, dir.c_str());
  bind_textdomain_codeset(kDomain, "UTF-8");
}

std::filesystem::path default_locale_dir() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "share/locale";
  return (program.parent_path().parent_path() / "share" / "locale").lexically_normal();
}

const std::filesystem::path& locale_dir() { return bound_dir(); }

const char* tr(const char* english) {
  // gettext answers an empty text with the catalog's header, so it is returned untouched.
  if (bound_dir().empty() || english[0] == '\0') return english;
  return dgettext(kDomain, english);
}

const char* tr_n(const char* singular, const char* plural, unsigned long count) {
  if (bound_dir().empty()) return count == 1 ? singular : plural;
  return dngettext(kDomain, singular, plural, count);
}

// Inserted values are not scanned again, so a "%s" inside one stays literal.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(pattern.size());
  auto next = values.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      // "%2$s": the second value, for a language that orders them otherwise.
      if (pattern[i + 1] >= '1' && pattern[i + 1] <= '9' && i + 3 < pattern.size() && pattern[i + 2] == '$' &&
          pattern[i + 3] == 's') {
        // Numbered places leave `next` alone: "%2$s of %s" with {"3", "10"} gives "10 of 3". An
        // index beyond the values falls through and is copied as written.
        const size_t index = static_cast<size_t>(pattern[i + 1] - '1');
        if (index < values.size()) {
          out += *(values.begin() + index);
          i += 3;
          continue;
        }
      }
      if (pattern[i + 1] == 's' && next != values.end()) {
        out += *next++;
        ++i;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

std::string translated_language(const std::filesystem::path& dir) {
  for (const std::string& language : wanted_languages()) {
    if (has_catalog(dir, language)) return language;
    // "de_DE" falls back to "de"; without an underscore, base equals language.
    const std::string base = language.substr(0, language.find('_'));
    if (has_catalog(dir, base)) return base;
  }
  return "";
}

std::string speech_language() {
  if (bound_dir().empty()) return "";
  const std::string language = translated_language(bound_dir());
  return language.substr(0, language.find('_'));
}

}  // namespace tarvoss::i18n
