// Every modal loop that src/ui opens. A dialog that belongs to a session (the
// options dialog the server opens, the certificate prompt, the viewer, the
// editor, the window's message boxes) must go through MainWindow::show_modal
// or MainWindow::message_box, which count it and end it with its session.
// Anything else is listed here, with the reason it belongs to no session; a
// new modal loop anywhere else fails this test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace tarvoss {
namespace {

namespace fs = std::filesystem;

struct Allowed {
  const char* file;  // under src/ui
  int count;
  const char* reason;
};

const Allowed kModalLoops[] = {
    {"main_window.cpp", 1, "MainWindow::show_modal itself, the one path of a session's dialogs"},
    {"login_dialog.cpp", 1,
     "the login dialog: shown before any session, or by _return_to_login between two (counted there)"},
    {"server_manager.cpp", 1, "the server and account editors, which only the login dialog opens"},
    {"config_sharing.cpp", 3, "the sharing dialog and its questions, which only the login dialog opens"},
    {"message_box.cpp", 1, "show_message_box itself; the window's own boxes go through MainWindow::message_box"},
};

// The window's own message boxes go through MainWindow::message_box.
const Allowed kWindowBoxes[] = {
    {"main_window.cpp", 1, "MainWindow::message_box itself"},
};

struct Found {
  std::map<std::string, std::vector<std::string>> lines;  // file -> "file:line: text"
};

// Code only: a line comment is dropped (enough for this code base, which has
// no "//" inside the strings these patterns match).
Found scan(const std::regex& pattern, const std::function<bool(const fs::path&)>& include) {
  Found found;
  const fs::path root = fs::path(TARVOSS_SOURCE_DIR) / "src" / "ui";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const fs::path& path = entry.path();
    if (path.extension() != ".cpp" && path.extension() != ".h") continue;
    if (!include(path)) continue;
    std::ifstream in(path);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      std::string code = line.substr(0, line.find("//"));
      if (std::regex_search(code, pattern)) {
        const std::string name = fs::relative(path, root).string();
        found.lines[name].push_back(name + ":" + std::to_string(number) + ": " + line);
      }
    }
  }
  return found;
}

void expect_only(const Found& found, const Allowed* allowed, std::size_t allowed_count) {
  std::map<std::string, int> expected;
  for (std::size_t i = 0; i < allowed_count; ++i) expected[allowed[i].file] = allowed[i].count;
  for (const auto& [file, lines] : found.lines) {
    std::string listing;
    for (const std::string& line : lines) listing += "\n  " + line;
    EXPECT_EQ(static_cast<int>(lines.size()), expected.count(file) ? expected[file] : 0)
        << "A modal loop outside MainWindow::show_modal:" << listing;
  }
  for (const auto& [file, count] : expected) {
    EXPECT_TRUE(found.lines.count(file)) << file << " no longer opens a modal loop: update the list";
  }
}

TEST(SessionDialogs, EveryModalLoopOutsideTheSessionPathIsListed) {
  const std::regex modal(
      R"(\bShowModal\s*\(|\bwxMessageBox\s*\(|\bwxGetTextFromUser\s*\(|\bwxGetPasswordFromUser\s*\(|)"
      R"(\bwxGetNumberFromUser\s*\(|\bwxGetSingleChoice\w*\s*\(|\bwxGetMultipleChoices\s*\(|\bwxFileSelector\s*\(|)"
      R"(\bwxDirSelector\s*\(|\bwxGetColourFromUser\s*\(|\bwxGetFontFromUser\s*\()");
  expect_only(scan(modal, [](const fs::path&) { return true; }), kModalLoops, std::size(kModalLoops));
}

TEST(SessionDialogs, TheWindowsMessageBoxesAreCounted) {
  const std::regex box(R"(\bshow_message_box\s*\()");
  expect_only(scan(box, [](const fs::path& p) { return p.filename().string().starts_with("main_window"); }),
              kWindowBoxes, std::size(kWindowBoxes));
}

}  // namespace
}  // namespace tarvoss
