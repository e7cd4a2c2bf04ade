// The desktop side of a session: the tray icon of a session started with a server address,
// its menu and commands, the local pointer shape, the bell's sound event in the user
// registry and the program's images. (The bell's tone is with the other frame behaviour
// in commands_test.cpp.)
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "platform/PresenterInput.h"
#include "platform/Registry.h"
#include "platform/Resources.h"
#include "tests/viewer/ViewerFixture.h"
#include "viewer/AboutBox.h"
#include "viewer/BellSound.h"
#include "viewer/ProgramImages.h"
#include "viewer/TrayIcon.h"

namespace qvtest {
namespace {

class TrayTest : public ViewerTest {
protected:
    // A session started as the command line names a server.
    void StartNamed() {
        host.options.connectionSpecified = true;
        Start(320, 240);
    }

    // The desktop reports a mouse message over the icon; the frame's callback runs.
    void ClickTray(platform::MessageId mouse,
                   std::optional<platform::input::ScreenPoint> at = std::nullopt) {
        platform::input::TrayClicked(view->Frame(), viewer::TrayIcon::kIcon, mouse, at);
        platform::FlushPresenterInput();
        Drain();
    }

    // Runs action on this (the GUI) thread; true when it opened the About box (which the
    // headless presenter answers with Escape).
    bool AboutBoxOpensDuring(const std::function<void()>& action) {
        const std::size_t before = presenter->DialogsOpened().size();
        action();
        const auto opened = presenter->DialogsOpened();
        return opened.size() == before + 1 && opened.back() == viewer::kAboutCaption;
    }
};

TEST_F(TrayTest, IconAddedForANamedServerAndRemovedOnClose) {
    StartNamed();
    const platform::Window frame = view->Frame();
    auto icons = presenter->TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    const platform::NotifyIconData& icon = icons.begin()->second;
    EXPECT_EQ(icon.window, frame);
    EXPECT_EQ(icon.id, 159u);
    EXPECT_EQ(icon.icon, 159);
    EXPECT_EQ(icon.callbackMessage, 1026u);
    EXPECT_EQ(icon.tip, "QORView");

    EXPECT_EQ(CloseAndWait(), 0);
    EXPECT_TRUE(presenter->TrayIcons().empty());
}

TEST_F(TrayTest, NoIconWithoutAServerOnTheCommandLine) {
    Start(320, 240);
    EXPECT_TRUE(presenter->TrayIcons().empty());
}

TEST_F(TrayTest, ButtonUpShowsTheMenuAndCloseAsksBeforeQuitting) {
    StartNamed();
    // No: the menu's command does nothing; Yes: the whole program ends.
    presenter->QueueMenuChoice(viewer::TrayIcon::kCloseCommand);
    presenter->QueueAnswer(platform::IDNO);
    ClickTray(platform::WM_RBUTTONUP, platform::input::ScreenPoint{612, -40});
    PumpUntil([&] { return presenter->MessageBoxes().size() == 1; });
    EXPECT_TRUE(quits.empty());

    presenter->QueueMenuChoice(viewer::TrayIcon::kCloseCommand);
    presenter->QueueAnswer(platform::IDYES);
    ClickTray(platform::WM_LBUTTONUP);  // no position told: the last one stands
    ASSERT_TRUE(PumpUntil([&] { return !quits.empty(); }));
    EXPECT_EQ(quits, std::vector<int>{0});

    const auto menus = presenter->PopupMenus();
    ASSERT_EQ(menus.size(), 2u);
    ASSERT_EQ(menus[0].size(), 3u);
    EXPECT_EQ(menus[0][0].id, 109u);
    EXPECT_EQ(menus[0][0].text, "About QORView");
    EXPECT_TRUE(menus[0][0].flags & platform::MFS_DEFAULT);
    EXPECT_TRUE(menus[0][1].flags & platform::MF_SEPARATOR);
    EXPECT_EQ(menus[0][2].id, 40001u);
    EXPECT_EQ(menus[0][2].text, "Close QORView");
    EXPECT_FALSE(menus[0][2].flags & platform::MFS_DEFAULT);
    const std::vector<std::pair<int, int>> at{{612, -40}, {612, -40}};
    EXPECT_EQ(presenter->PopupPositions(), at);
    const auto boxes = presenter->MessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "Are you sure you want to exit?");
    EXPECT_EQ(boxes[1].caption, "Closing Demo viewer");
    EXPECT_EQ(boxes[1].flags,
              platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2);
}

TEST_F(TrayTest, MenuAboutAndDoubleClickOpenTheAboutBox) {
    StartNamed();
    presenter->QueueMenuChoice(viewer::TrayIcon::kAboutCommand);
    EXPECT_TRUE(AboutBoxOpensDuring([&] { ClickTray(platform::WM_RBUTTONUP); }));
    EXPECT_TRUE(AboutBoxOpensDuring([&] { ClickTray(platform::WM_LBUTTONDBLCLK); }));
    // A plain move over the icon does nothing.
    ClickTray(platform::WM_MOUSEMOVE);
    EXPECT_EQ(presenter->PopupMenus().size(), 1u);
    EXPECT_TRUE(quits.empty());
}

TEST_F(TrayTest, DrawingWindowShowsTheLocalPointerOnlyWithTheFocus) {
    Start(320, 240);
    const platform::Window drawing = view->DrawingWindow();
    platform::SetFocus(drawing);
    platform::input::CursorOver(drawing);
    ASSERT_TRUE(PumpUntil([&] { return !presenter->Cursors().empty(); }));
    EXPECT_EQ(presenter->Cursors().back(), 105);  // the dot, the default choice

    const platform::Window other =
        platform::CreateWindow(ViewerWindows::kScrollClass, "other", platform::WS_CAPTION, 0, 0,
                               100, 100, platform::kNoWindow);
    platform::SetFocus(other);
    platform::input::CursorOver(drawing);
    ASSERT_TRUE(PumpUntil([&] { return presenter->Cursors().size() == 2; }));
    EXPECT_EQ(presenter->Cursors().back(), platform::IDC_ARROW);
    platform::DestroyWindow(other);
}

// The registry side needs no session.
class BellSoundTest : public testing::Test {
protected:
    static std::string Text(const std::string& key) {
        std::string value;
        return platform::RegQueryString(platform::Hive::CurrentUser, key, "", value) ? value
                                                                                     : "<none>";
    }
    IsolatedTestEnv env;
};

TEST_F(BellSoundTest, RegistersTheEventAndKeepsAUsersChoice) {
    const std::string event = "AppEvents\\Schemes\\Apps\\Pelmar\\PelmarBell";
    viewer::RegisterBellSound();
    EXPECT_EQ(Text("AppEvents\\EventLabels\\PelmarBell"), "Bell");
    EXPECT_TRUE(
        platform::RegKeyExists(platform::Hive::CurrentUser, "AppEvents\\Schemes\\Apps\\Pelmar"));
    EXPECT_EQ(Text(event), "Bell");
    EXPECT_EQ(Text(event + "\\.current"), "ding.wav");
    EXPECT_EQ(Text(event + "\\.default"), "ding.wav");

    // The user picks another sound; the next start leaves it, and the default, alone.
    ASSERT_TRUE(
        platform::RegSetString(platform::Hive::CurrentUser, event + "\\.current", "", "chime.wav"));
    ASSERT_TRUE(
        platform::RegSetString(platform::Hive::CurrentUser, event + "\\.default", "", "other.wav"));
    viewer::RegisterBellSound();
    EXPECT_EQ(Text(event + "\\.current"), "chime.wav");
    EXPECT_EQ(Text(event + "\\.default"), "other.wav");
    EXPECT_EQ(Text(event), "Bell");
}

TEST(ProgramImagesTest, CursorsAndIconsAreRegistered) {
    viewer::RegisterProgramImages();
    using platform::ResourceKind;
    for (int cursor : {105, 153, 164}) {
        SCOPED_TRACE(cursor);
        auto images = platform::FindImages(ResourceKind::kCursor, cursor);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].width, 32);
        EXPECT_EQ(images[0].pixels.size(), 32u * 32u);
    }
    EXPECT_EQ(platform::FindImages(ResourceKind::kCursor, 105)[0].hotX, 15);
    auto icon = platform::FindImages(ResourceKind::kIcon, 159);
    ASSERT_EQ(icon.size(), 2u);
    EXPECT_EQ(icon[0].width, 16);
    EXPECT_EQ(icon[1].width, 32);
    // Drawn with a transparent surround, as a desktop shows icons.
    EXPECT_EQ(icon[1].pixels[0] >> 24, 0u);
    EXPECT_EQ(icon[1].pixels[16 * 32 + 16] >> 24, 0xFFu);
    auto small = platform::FindImages(ResourceKind::kIcon, 168);
    ASSERT_EQ(small.size(), 1u);
    EXPECT_EQ(small[0].width, 16);
}

}  // namespace
}  // namespace qvtest
