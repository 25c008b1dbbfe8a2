// The headless key hook uses its own copies of wx's key codes; they must stay
// equal to what wx reports in key-down events.
#include <gtest/gtest.h>
#include <wx/defs.h>

#include "core/shell/key_names.h"

namespace tarvoss {
namespace {

namespace k = shell::keycode;
static_assert(k::back == WXK_BACK && k::tab == WXK_TAB && k::enter == WXK_RETURN);
static_assert(k::escape == WXK_ESCAPE && k::space == WXK_SPACE && k::delete_key == WXK_DELETE);
static_assert(k::end == WXK_END && k::home == WXK_HOME && k::insert == WXK_INSERT);
static_assert(k::left == WXK_LEFT && k::up == WXK_UP && k::right == WXK_RIGHT && k::down == WXK_DOWN);
static_assert(k::numpad0 == WXK_NUMPAD0 && k::f1 == WXK_F1 && k::function_key(12) == WXK_F12);
static_assert(k::function_key(24) == WXK_F24 && k::page_up == WXK_PAGEUP &&
              k::page_down == WXK_PAGEDOWN);
static_assert(k::numpad_enter == WXK_NUMPAD_ENTER && k::numpad_left == WXK_NUMPAD_LEFT &&
              k::numpad_up == WXK_NUMPAD_UP && k::numpad_right == WXK_NUMPAD_RIGHT &&
              k::numpad_down == WXK_NUMPAD_DOWN);

TEST(ShellKeyCodes, WxKeyDownCodesGetTheirNames) {
  EXPECT_EQ(shell::key_name({WXK_F5, false, false, false}, true), "f5");
  EXPECT_EQ(shell::key_name({WXK_NUMPAD_ENTER, true, false, false}, true), "enter");
  EXPECT_EQ(shell::key_name({'Q', false, false, true}, true), "q");
}

}  // namespace
}  // namespace tarvoss
