#include "ui/wx_dispatcher.h"

#include <wx/app.h>

#include "core/common/logging.h"

namespace tarvoss::ui {

void WxCallAfterDispatcher::post(std::function<void()> work) {
  wxAppConsole* app = wxAppConsole::GetInstance();
  if (!app) return;  // shutting down: nothing is left to receive it
  app->CallAfter([work = std::move(work)] {
    try {
      work();
    } catch (const std::exception& e) {
      logging::error(std::string("Unhandled error in a UI task: ") + e.what());
    }
  });
}

}  // namespace tarvoss::ui
