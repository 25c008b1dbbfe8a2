#pragma once
// The windows' texts in the player's language (see core/common/i18n.h): the
// client's catalog and wxWidgets' own (from the system's locale folder).
#include <filesystem>

namespace tarvoss::ui {

// Makes the client's catalogs under `locale_dir` and wxWidgets' own the
// source of `_()`, in the language the desktop asks for (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG), and the core's `i18n::tr` with them. English, the
// language of the sources, when no catalog matches.
void use_translations(const std::filesystem::path& locale_dir);

}  // namespace tarvoss::ui
