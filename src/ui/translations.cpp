#include "ui/translations.h"

#include <wx/translation.h>

#include "core/common/i18n.h"

namespace tarvoss::ui {

void use_translations(const std::filesystem::path& locale_dir) {
  i18n::init(locale_dir);
  const std::string language = i18n::translated_language(locale_dir);
  // The core's catalogs and the windows' use one language: the first of the
  // player's that the client has a catalog for.
  auto* translations = new wxTranslations;
  wxFileTranslationsLoader::AddCatalogLookupPathPrefix(wxString::FromUTF8(locale_dir.string()));
  if (!language.empty()) translations->SetLanguage(wxString::FromUTF8(language));
  wxTranslations::Set(translations);
  if (language.empty()) return;
  translations->AddStdCatalog();
  translations->AddCatalog(i18n::kDomain, wxLANGUAGE_ENGLISH_US);
}

}  // namespace tarvoss::ui
