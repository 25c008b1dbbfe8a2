// The screen reader's route: who listens on the accessibility bus (the real
// AT-SPI registry of the test session, with a second connection playing the
// screen reader), and the status bar whose notifications carry the lines.
#include "ui/screen_reader_route.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/wx_test_support.h"

namespace tarvoss::ui {
namespace {

using test::pump_until;

TEST(ScreenReaderWatch, WhichRegisteredEventsCoverShowing) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"object:state-changed:showing", true},
      {"Object:StateChanged:Showing", true},
      {"object:state-changed:", true},
      {"object:state-changed", true},
      {"object:", true},
      {"", true},  // every event
      {"object:state-changed:focused", false},
      {"object:state-changed:showing:extra", false},
      {"window:", false},
      {"focus:", false},
      {"object:children-changed", false},
  };
  for (const auto& [event, covered] : cases) {
    EXPECT_EQ(ScreenReaderWatch::covers_showing(event), covered) << event;
  }
}

// A client of the accessibility bus that asks the registry for events, as a
// screen reader does.
class Listener {
 public:
  Listener() {
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (session == nullptr) throw std::runtime_error(error->message);
    GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                  "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(session);
    if (reply == nullptr) throw std::runtime_error(error->message);
    const char* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_variant_unref(reply);
    if (bus_ == nullptr) throw std::runtime_error(error->message);
  }
  ~Listener() { close(); }

  void call(const char* method, GVariant* arguments) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                                  "org.a11y.atspi.Registry", method, arguments, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_NE(reply, nullptr) << error->message;
    g_variant_unref(reply);
  }
  void listen(const char* event) { call("RegisterEvent", g_variant_new("(s@ass)", event, g_variant_new_strv(nullptr, 0), "")); }
  void stop(const char* event) { call("DeregisterEvent", g_variant_new("(s)", event)); }
  // As a screen reader that crashes: its connection ends without a word.
  void close() {
    if (bus_ == nullptr) return;
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    bus_ = nullptr;
  }

 private:
  GDBusConnection* bus_ = nullptr;
};

TEST(ScreenReaderWatch, FollowsListenersAsTheyComeAndGo) {
  ScreenReaderWatch watch;
  ASSERT_TRUE(pump_until([&] { return watch.updates() > 0; })) << "the registry never answered";
  ASSERT_FALSE(watch.running()) << "a screen reader listens in the test session already";

  struct Step {
    const char* label;
    std::function<void(Listener&)> act;
    bool running;
  };
  auto listener = std::make_unique<Listener>();
  const std::vector<Step> steps = {
      {"listens for focus only", [](Listener& l) { l.listen("object:state-changed:focused"); }, false},
      {"listens for showing", [](Listener& l) { l.listen("object:state-changed:showing"); }, true},
      {"stops listening", [](Listener& l) { l.stop("object:state-changed:showing"); }, false},
      {"listens for every object event", [](Listener& l) { l.listen("object:"); }, true},
      {"goes away without a word", [](Listener& l) { l.close(); }, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.label);
    step.act(*listener);
    EXPECT_TRUE(pump_until([&] { return watch.running() == step.running; }));
  }
}

class Recorder : public speech::Speaker {
 public:
  void speak(const std::string& text, bool) override { said.push_back(text); }
  std::vector<std::string> said;
};

// The accessible tree under the status bar: every notification's label, in order.
struct BarTree {
  AtkRole role = ATK_ROLE_INVALID;
  std::vector<AtkRole> child_roles;
  std::vector<std::string> child_names, labels;
};

BarTree read_bar(wxWindow* window) {
  BarTree tree;
  AtkObject* bar = gtk_widget_get_accessible(static_cast<GtkWidget*>(window->GetHandle()));
  tree.role = atk_object_get_role(bar);
  for (int i = 0; i < atk_object_get_n_accessible_children(bar); ++i) {
    AtkObject* notice = atk_object_ref_accessible_child(bar, i);
    tree.child_roles.push_back(atk_object_get_role(notice));
    const char* name = atk_object_get_name(notice);
    tree.child_names.emplace_back(name ? name : "");
    AtkObject* label = atk_object_ref_accessible_child(notice, 0);
    const char* text = label ? atk_object_get_name(label) : nullptr;
    tree.labels.emplace_back(text ? text : "");
    if (label) g_object_unref(label);
    g_object_unref(notice);
  }
  return tree;
}

// A frame holding the status bar, as the main window does.
struct NoticesFrame {
  NoticesFrame() : frame(new wxFrame(nullptr, wxID_ANY, "Notices")) {
    auto* panel = new wxPanel(frame);
    notices = std::make_unique<ScreenReaderNotices>(panel);
    notices->set_fallback(&direct);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(notices->window(), 0, wxEXPAND);
    panel->SetSizer(sizer);
  }
  ~NoticesFrame() {
    notices.reset();
    frame->Destroy();
    test::pump_events();
  }
  wxFrame* frame;
  Recorder direct;
  std::unique_ptr<ScreenReaderNotices> notices;
};

// The status bar with a screen reader listening.
class ScreenReaderNoticesHeard : public testing::Test {
 protected:
  void SetUp() override {
    screen_reader.listen("object:state-changed:showing");
    ASSERT_TRUE(pump_until([&] { return notices.can_present(); }));
  }
  Listener screen_reader;
  NoticesFrame f;
  ScreenReaderNotices& notices = *f.notices;
};

TEST_F(ScreenReaderNoticesHeard, LinesBecomeNotificationsInAStatusBarInOrder) {
  // Said while the window is hidden: held until it shows.
  notices.speak("Connecting to the server.");
  EXPECT_EQ(notices.shown_text(), "");
  f.frame->Show();
  ASSERT_TRUE(pump_until([&] { return notices.shown_text() == "Connecting to the server."; }));

  // A burst waits for what comes with it, then shows in order; the last one stays up.
  notices.speak("Line one.");
  notices.speak("Line two.");
  EXPECT_EQ(notices.shown_text(), "Connecting to the server.");
  ASSERT_TRUE(pump_until([&] { return notices.shown_text() == "Line two."; }));
  // An interrupting line shows at once and drops what waits.
  notices.speak("Dropped line.");
  notices.speak("Buffer all muted.", true);
  EXPECT_EQ(notices.shown_text(), "Buffer all muted.");
  notices.speak("Line three.");
  ASSERT_TRUE(pump_until([&] { return notices.shown_text() == "Line three."; }));

  const BarTree tree = read_bar(notices.window());
  EXPECT_EQ(tree.role, ATK_ROLE_STATUSBAR);
  ASSERT_GE(tree.child_roles.size(), 5u);
  for (size_t i = 0; i < tree.child_roles.size(); ++i) {
    EXPECT_EQ(tree.child_roles[i], ATK_ROLE_NOTIFICATION) << i;
    // Unnamed: Orca drops a label whose text equals the notification's name.
    EXPECT_EQ(tree.child_names[i], "") << i;
  }
  EXPECT_EQ(std::vector<std::string>(tree.labels.begin(), tree.labels.begin() + 5),
            (std::vector<std::string>{"Connecting to the server.", "Line one.", "Line two.", "Buffer all muted.",
                                      "Line three."}));
  EXPECT_TRUE(f.direct.said.empty());

  // A line still waiting when the window hides goes to speech-dispatcher instead.
  notices.speak("Said while hiding.");
  f.frame->Hide();
  ASSERT_TRUE(pump_until([&] { return !f.direct.said.empty(); }));
  EXPECT_EQ(f.direct.said, (std::vector<std::string>{"Said while hiding."}));
}

TEST_F(ScreenReaderNoticesHeard, LinesHeldForAWindowThatNeverShowsGoToSpeechDispatcher) {
  notices.speak("Connecting to the server.");
  notices.speak("Connection failed.");
  ASSERT_TRUE(pump_until([&] { return f.direct.said.size() == 2; }));
  EXPECT_EQ(f.direct.said, (std::vector<std::string>{"Connecting to the server.", "Connection failed."}));
  EXPECT_EQ(notices.shown_text(), "");
  // An interrupting line for a hidden window goes straight there too.
  notices.speak("Buffer all muted.", true);
  EXPECT_EQ(f.direct.said.back(), "Buffer all muted.");
}

TEST(ScreenReaderNotices, WithoutAScreenReaderTheRouteIsClosed) {
  NoticesFrame f;
  f.frame->Show();
  ASSERT_TRUE(pump_until([&] { return f.frame->IsShownOnScreen(); }));
  EXPECT_FALSE(f.notices->can_present());
}

}  // namespace
}  // namespace tarvoss::ui
