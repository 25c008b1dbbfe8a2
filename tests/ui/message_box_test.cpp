/*
 * Checks that a MessageBoxScript answers message box calls from its list, in order, and records
 * each call.
 */
#include "ui/message_box.h"

#include <gtest/gtest.h>
#include <wx/msgdlg.h>

#include "ui/wx_test_support.h"

namespace tarvoss {
namespace {

TEST(MessageBox, ScriptAnswersInOrderAndRecords) {
  test::MessageBoxScript script({wxYES, wxNO});
  EXPECT_EQ(ui::show_message_box(nullptr, "Q1", "C", wxYES_NO | wxICON_QUESTION), wxYES);
  EXPECT_EQ(ui::show_message_box(nullptr, "Q2", "C", wxYES_NO), wxNO);
  // Both answers are used up, so this call gets wxCANCEL, although its style offers only OK.
  EXPECT_EQ(ui::show_message_box(nullptr, "Q3", "C", wxOK), wxCANCEL);
  ASSERT_EQ(script.calls().size(), 3u);
  EXPECT_EQ(script.calls()[0].message, "Q1");
  EXPECT_TRUE(script.calls()[0].style & wxICON_QUESTION);
}

}  // namespace
}  // namespace tarvoss
