#pragma once
// The client's own texts in the player's language. Every text the client
// shows or speaks of its own is written in English in the sources and looked
// up in the catalog `tarvoss.mo` of the player's language, found in
// `<program folder>/../share/locale/<language>/LC_MESSAGES/` (where the
// package installs the catalogs and where the build puts them). The windows
// use wxWidgets' `_()` on the same catalogs; the headless core uses `tr`.
//
// Only the message category follows the desktop: numbers, character classes
// and sorting stay in the C locale, so files and packets are written the same
// whatever the player's language.
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

// Marks a text for the catalog where it is written (a table of texts); the
// lookup happens where it is used (tarvoss::i18n::tr).
#ifndef N_
#define N_(english) english
#endif

namespace tarvoss::i18n {

inline constexpr const char* kDomain = "tarvoss";

// Takes the language of the messages from the environment (LANGUAGE,
// LC_ALL, LC_MESSAGES, LANG) and binds the catalogs under `locale_dir`.
// Call once at start, before any thread that speaks or writes history runs.
void init(const std::filesystem::path& locale_dir);
// `<program folder>/../share/locale` for this process.
std::filesystem::path default_locale_dir();
// The folder given to init; empty before it.
const std::filesystem::path& locale_dir();

// The text in the player's language, in UTF-8; the English text itself when
// the catalog has none (or before init).
const char* tr(const char* english);

// The form of the text for `count` in the player's language: `singular`
// or `plural` in English, as many forms as the language has in its catalog.
const char* tr_n(const char* singular, const char* plural, unsigned long count);

// The pattern with each "%s" replaced, in order, by the next of `values`
// ("%%" is a percent sign, "%2$s" the second value): `fill(tr("Connecting to %s..."), {url})`. A
// pattern with fewer "%s" than values drops the rest; one with more keeps
// the surplus "%s" as it stands.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values);

// The first of the player's languages (LANGUAGE, then LC_ALL, LC_MESSAGES,
// LANG) the client has a catalog for under `locale_dir`, as a language code
// such as "de" or "pt_BR"; empty when the client speaks English to them.
std::string translated_language(const std::filesystem::path& locale_dir);

// The language code speech should use for the client's lines ("de", "es";
// the part before any territory); empty for the daemon's own choice.
std::string speech_language();

}  // namespace tarvoss::i18n
