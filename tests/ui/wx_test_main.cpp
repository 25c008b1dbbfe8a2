// Starts wx (on the Xvfb display the test command provides) and runs the
// window tests on the UI thread. wx log messages go to stderr: a log dialog
// would block the headless run forever.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "ui/web_page.h"

namespace {
class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};
}  // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

// Fontconfig keeps its caches until exit on purpose; LeakSanitizer would
// fail every test that shows a window.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // gtest_discover_tests lists tests without a display; don't start wx then.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  tarvoss::ui::use_web_view_module(TARVOSS_WEB_VIEW_MODULE);
  wxApp::SetInstance(new TestApp);
  int wx_argc = 1;
  char* wx_argv[] = {argv[0], nullptr};
  if (!wxEntryStart(wx_argc, wx_argv)) return 1;
  delete wxLog::SetActiveTarget(new wxLogStderr);
  wxTheApp->CallOnInit();
  int result = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}
