// The main window under a real X server (a private Xvfb, started and stopped by its process id)
// driven by real key presses (xdotool): what the window system's key matching does to the
// menu's shortcuts, which the window-less platform does not show.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <cstdlib>
#include <functional>
#include <string>

#include "WindowFixture.h"
#include "console/slider/cpvSlider.h"

namespace {

// Xvfb on a display it picks itself; empty Display() when it could not start.
class PrivateXServer {
  public:
    PrivateXServer() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // Xvfb writes the display number once it accepts clients.
        pollfd ready{fds[0], POLLIN, 0};
        char text[16] = {};
        if (m_pid > 0 && ::poll(&ready, 1, 20000) == 1 && ::read(fds[0], text, sizeof text - 1) > 0)
            m_display = std::string(":").append(text, std::strcspn(text, "\n"));
        ::close(fds[0]);
    }
    ~PrivateXServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& Display() const { return m_display; }

  private:
    pid_t m_pid = -1;
    std::string m_display;
};

// Runs the event loop until `done` holds or `milliseconds` pass.
bool Spin(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

bool Xdotool(const std::string& arguments) {
    return std::system(("xdotool " + arguments + " > /dev/null 2>&1").c_str()) == 0;
}

}  // namespace

TEST_F(WindowTest, RealKeypadKeysAndBareKeysOnAFocusedSlider) {
    ASSERT_EQ(std::system("command -v Xvfb > /dev/null && command -v xdotool > /dev/null"), 0)
        << "Xvfb and xdotool are needed (scripts/setup installs them)";
    PrivateXServer server;
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", server.Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The private display has no desktop session: Qt's platform code would only fail to reach a
    // session bus (and the bus library keeps what it allocated for the try).
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    int argc = 1;
    char name[] = "console_main_x11_test";
    char* argv[] = {name, nullptr};
    {
        QApplication app(argc, argv);
        OpenWith(Named("AB"));
        window->show();
        ASSERT_TRUE(Spin([&] { return window->isVisible() && window->windowHandle()->isExposed(); }, 10000));
        ASSERT_TRUE(Xdotool("windowfocus --sync " + std::to_string(window->winId())));
        ASSERT_TRUE(Spin([&] { return window->isActiveWindow(); }, 5000));

        const LONG volume = window->sldSampleVolume->Value();
        ASSERT_TRUE(Xdotool("key KP_Add"));
        EXPECT_TRUE(Spin([&] { return window->sldSampleVolume->Value() == volume + 10; }, 3000))
            << "keypad + runs Sample volume up: " << window->sldSampleVolume->Value();
        ASSERT_TRUE(Xdotool("key KP_Subtract"));
        EXPECT_TRUE(Spin([&] { return window->sldSampleVolume->Value() == volume; }, 3000))
            << "keypad - runs Sample volume down: " << window->sldSampleVolume->Value();

        // With deck 1 live, Right is its tempo up; a focused slider takes the key for itself.
        window->lstAudio->SetListIndex(0);
        window->lstAudio_DblClick();
        ASSERT_TRUE(window->Deck1Live);
        cpvSlider* slider = window->Deck(2).sldTempo;
        slider->setFocus();
        ASSERT_TRUE(Spin([&] { return QApplication::focusWidget() == slider->focusProxy(); }, 3000));
        ASSERT_TRUE(Xdotool("key Right"));
        EXPECT_TRUE(Spin([&] { return slider->Value() == 1001; }, 3000)) << slider->Value();
        EXPECT_EQ(window->Deck(1).sldTempo->Value(), 1000) << "the menu's Tempo up did not run";
        window->lstAudio->setFocus();
        ASSERT_TRUE(Spin([&] { return QApplication::focusWidget() == window->lstAudio; }, 3000));
        ASSERT_TRUE(Xdotool("key End"));
        EXPECT_TRUE(Spin([&] { return window->lstAudio->ListIndex() == window->lstAudio->ListCount() - 1; }, 3000));
        EXPECT_EQ(window->Deck(1).sldTempo->Value(), 1000) << "the menu's Tempo reset did not run";
        window->Deck(1).sldTempo->SetValue(1100);
        window->setFocus();
        window->lstAudio->clearFocus();
        ASSERT_TRUE(
            Spin([&] { return QApplication::focusWidget() == nullptr || QApplication::focusWidget() == window.get(); },
                 3000));
        ASSERT_TRUE(Xdotool("key End"));
        EXPECT_TRUE(Spin([&] { return window->Deck(1).sldTempo->Value() == 1000; }, 3000))
            << "with no control focused End is the menu's Tempo reset";
        window.reset();
    }
}
