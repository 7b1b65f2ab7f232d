// The console as a user meets it: the real program with the real engine registered as the run
// script registers it, on the private sound server, under a virtual X display, driven by real
// pointer clicks. A default playlist of three tone tracks with a bad entry in the middle plays
// through from one press of deck 1's play button; the sink's monitor shows what was heard.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/main/SmartNetButton.h"
#include "console/main/frmMain.h"
#include "console/support/Picprogress.h"
#include "tests/fixtures/TestFixtures.h"

extern char** environ;

namespace {

using fixtures::CMonitorRecording;

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// A process of the test's own, started with extra environment and its output in a log file,
// and ended by its process id.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment, const std::string& log,
          int passFd = -1, int asFd = -1) {
        std::vector<std::string> env(environment);
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (std::none_of(environment.begin(), environment.end(),
                             [&name](const std::string& mine) { return mine.starts_with(name + "="); }))
                env.push_back(entry);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (passFd >= 0) posix_spawn_file_actions_adddup2(&actions, passFd, asFd);
        if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return m_pid > 0; }
    bool Running() {
        if (m_pid <= 0) return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
    }
    // Terminates it, and kills it when it does not end within 3 s.
    void Stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 60 && Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

  private:
    pid_t m_pid = -1;
};

// A virtual X display of its own.
class VirtualDisplay {
  public:
    explicit VirtualDisplay(const std::string& log) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        m_server = std::make_unique<Child>(
            std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
            std::vector<std::string>{}, log, fds[1], 3);
        ::close(fds[1]);
        std::string number;
        pollfd wait{fds[0], POLLIN, 0};
        while (::poll(&wait, 1, 20000) > 0) {
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (!number.empty()) m_name = ":" + number;
    }
    const std::string& Name() const { return m_name; }

  private:
    std::unique_ptr<Child> m_server;
    std::string m_name;
};

// The output of a command run through the shell, its last line break removed.
std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
        ::pclose(pipe);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Keeps a file as it was: restores (or removes) it at the end of the scope.
class KeptFile {
  public:
    explicit KeptFile(std::filesystem::path file) : m_file(std::move(file)) {
        if (std::filesystem::exists(m_file)) m_bytes = ReadFile(m_file);
    }
    ~KeptFile() {
        std::error_code ec;
        if (m_bytes) {
            std::ofstream(m_file, std::ios::binary | std::ios::trunc) << *m_bytes;
        } else {
            std::filesystem::remove(m_file, ec);
        }
    }
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;

  private:
    std::filesystem::path m_file;
    std::optional<std::string> m_bytes;
};

// What the monitor heard, in 50-ms windows: the level of each tone of the test, and where
// the sound (any of it) is silent in 10-ms steps.
struct Hearing {
    static constexpr int kRate = CMonitorRecording::kRate;
    static constexpr std::size_t kWindow = kRate / 20;
    static constexpr double kSeconds = 0.05;

    Hearing(const std::vector<std::int16_t>& samples, const std::vector<double>& tones) : tones(tones) {
        const std::size_t frames = samples.size() / 2;
        for (std::size_t first = 0; first + kWindow <= frames; first += kWindow) {
            std::vector<double> row;
            for (double tone : tones) row.push_back(fixtures::ToneLevel(samples, 2, 0, kRate, tone, first, kWindow));
            levels.push_back(row);
        }
        const std::size_t step = kRate / 100;
        for (std::size_t first = 0; first + step <= frames; first += step) {
            double sum = 0;
            for (std::size_t i = first; i < first + step; ++i) sum += std::pow(samples[2 * i] / 32768.0, 2);
            sound.push_back(std::sqrt(sum / static_cast<double>(step)) >= 0.005);
        }
    }

    bool Present(std::size_t window, std::size_t tone, double level = 0.02) const {
        return levels[window][tone] >= level;
    }
    // The tones in the order they led, each lead held for at least half a second.
    std::vector<std::size_t> Order() const {
        std::vector<std::size_t> order;
        std::size_t run = 0;
        std::size_t current = SIZE_MAX;
        for (const auto& row : levels) {
            const auto top = std::max_element(row.begin(), row.end());
            const std::size_t lead = *top >= 0.02 ? static_cast<std::size_t>(top - row.begin()) : SIZE_MAX;
            run = lead == current ? run + 1 : 1;
            current = lead;
            if (lead != SIZE_MAX && run == 10 && (order.empty() || order.back() != lead)) order.push_back(lead);
        }
        return order;
    }
    // Seconds during which both tones were well above the threshold at once.
    double Overlap(std::size_t a, std::size_t b) const {
        std::size_t both = 0;
        for (std::size_t w = 0; w < levels.size(); ++w)
            if (Present(w, a, 0.04) && Present(w, b, 0.04)) ++both;
        return static_cast<double>(both) * kSeconds;
    }
    // Seconds from the first to the last window the tone is present in.
    std::pair<double, double> Span(std::size_t tone) const {
        double first = -1, last = -1;
        for (std::size_t w = 0; w < levels.size(); ++w) {
            if (!Present(w, tone)) continue;
            if (first < 0) first = static_cast<double>(w) * kSeconds;
            last = static_cast<double>(w + 1) * kSeconds;
        }
        return {first, last};
    }
    // Seconds the tone is present in all.
    double Heard(std::size_t tone) const {
        std::size_t count = 0;
        for (std::size_t w = 0; w < levels.size(); ++w)
            if (Present(w, tone)) ++count;
        return static_cast<double>(count) * kSeconds;
    }
    // The silent stretches between the first and the last sound, in seconds, longest first.
    std::vector<double> Silences() const {
        std::vector<double> gaps;
        const auto first = std::find(sound.begin(), sound.end(), true);
        const auto last = std::find(sound.rbegin(), sound.rend(), true).base();
        std::size_t run = 0;
        for (auto it = first; it < last; ++it) {
            if (*it) {
                if (run > 0) gaps.push_back(static_cast<double>(run) / 100.0);
                run = 0;
            } else {
                ++run;
            }
        }
        std::sort(gaps.rbegin(), gaps.rend());
        return gaps;
    }

    std::vector<double> tones;
    std::vector<std::vector<double>> levels;
    std::vector<bool> sound;
};

}  // namespace

class ConsoleSoundTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!fixtures::PulseServerConfigured()) GTEST_SKIP() << "needs the private sound server";
        m_work = m_registry.Dir();
        ASSERT_FALSE(m_work.empty());
        m_program = std::filesystem::path(SPINVALE_PROGRAM).parent_path();
        m_keep = std::make_unique<KeptFile>(m_program / "default.svl");
        // Registered as the run script registers it: the runner on the library beside the program.
        ASSERT_EQ(std::system((Quote(REGSVR_PATH) + " " + Quote(TEMPODECK_LIBRARY) + " > " +
                               Quote((m_work / "regsvr.log").string()) + " 2>&1")
                                  .c_str()),
                  0)
            << ReadFile(m_work / "regsvr.log");
        m_display = std::make_unique<VirtualDisplay>((m_work / "xvfb.log").string());
        ASSERT_FALSE(m_display->Name().empty()) << ReadFile(m_work / "xvfb.log");
    }

    void TearDown() override {
        m_console.reset();
        m_display.reset();
        m_keep.reset();
    }

    // Where the front panel's play and pause buttons lie in the main window, from a window laid
    // out here as the program lays it out (the window-less platform uses the same fonts; the
    // program's window is checked to have the same size).
    void FindButtons() {
        frmMain::Options options;
        options.ProgramFolder = m_program.string();
        options.CreateEngine = [](int) { return CComPtr<IDispatch>(); };
        frmMain twin(std::move(options));
        twin.BuildMenu();
        const std::string meter = (m_program / "util/keysec.dat").string();
        for (int d = 1; d <= 2; ++d) {
            twin.Deck(d).VUleft->put_image(meter);
            twin.Deck(d).VUright->put_image(meter);
        }
        twin.show();
        QApplication::processEvents();
        QApplication::processEvents();
        m_windowSize = twin.size();
        auto centre = [&twin](QWidget* button) { return button->mapTo(&twin, button->rect().center()); };
        m_play = centre(twin.Deck(1).cmdPlay);
        m_pause = centre(twin.Deck(1).cmdPause);
        twin.close();
    }

    // Writes the default playlist, starts the program and waits for its window.
    void StartConsole(const std::vector<std::pair<std::string, std::string>>& playlist, const char* run) {
        std::string list;
        for (const auto& [text, path] : playlist) list += text + "\r\n" + path + "\r\n";
        std::ofstream(m_program / "default.svl", std::ios::binary | std::ios::trunc) << list;
        m_log = (m_work / (std::string(run) + ".log")).string();
        m_console =
            std::make_unique<Child>(std::vector<std::string>{SPINVALE_PROGRAM},
                                    std::vector<std::string>{"DISPLAY=" + m_display->Name(), "QT_QPA_PLATFORM=xcb",
                                                             "SPINVALE_QUIT_AFTER_MS=150000"},
                                    m_log);
        ASSERT_TRUE(m_console->Started());
        m_window = Output("DISPLAY=" + m_display->Name() +
                          " timeout 30 xdotool search --sync --onlyvisible --name '^Spinvale$' | head -1");
        ASSERT_FALSE(m_window.empty()) << ReadFile(m_log);
        const std::string geometry =
            Output("DISPLAY=" + m_display->Name() + " xdotool getwindowgeometry " + m_window + " | grep Geometry");
        const std::string expected =
            "Geometry: " + std::to_string(m_windowSize.width()) + "x" + std::to_string(m_windowSize.height());
        ASSERT_NE(geometry.find(expected), std::string::npos)
            << "the window is laid out as the twin (" << expected << "): " << geometry;
        // Let the window settle before it is clicked.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    void Click(QPoint at) {
        ASSERT_EQ(std::system(("DISPLAY=" + m_display->Name() + " xdotool mousemove --window " + m_window + " " +
                               std::to_string(at.x()) + " " + std::to_string(at.y()) + " click 1")
                                  .c_str()),
                  0);
    }

    // Waits until the monitor has been silent for `quiet` seconds after some sound, or
    // `limit` seconds pass; then the whole take.
    std::vector<std::int16_t> ListenToTheEnd(const CMonitorRecording& monitor, double quiet, int limit,
                                             const std::function<void(const std::vector<std::int16_t>&)>& during = {}) {
        QElapsedTimer clock;
        clock.start();
        std::vector<std::int16_t> take;
        while (clock.elapsed() < limit * 1000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            take = monitor.Take(0);
            if (during) during(take);
            const std::size_t frames = take.size() / 2;
            const std::size_t tail = static_cast<std::size_t>(quiet * CMonitorRecording::kRate);
            if (frames <= tail) continue;
            bool heardAny = false;
            for (std::size_t i = 0; i < frames - tail && !heardAny; i += 480) heardAny = std::abs(take[2 * i]) > 300;
            bool quietTail = true;
            for (std::size_t i = frames - tail; i < frames && quietTail; ++i) quietTail = std::abs(take[2 * i]) < 200;
            if (heardAny && quietTail) break;
        }
        return take;
    }

    // Named by COM_REGISTRY, which the runner and the program inherit; its folder holds the logs.
    const fixtures::CTempRegistry m_registry;
    std::filesystem::path m_work;
    std::filesystem::path m_program;
    std::unique_ptr<KeptFile> m_keep;
    std::unique_ptr<VirtualDisplay> m_display;
    std::unique_ptr<Child> m_console;
    std::string m_window;
    std::string m_log;
    QSize m_windowSize;
    QPoint m_play;
    QPoint m_pause;
};

TEST_F(ConsoleSoundTest, OnePressPlaysThePlaylistThroughPastBadEntriesAndPauseResumesInPlace) {
    // Distinct tones, each a whole number of cycles in a 50-ms window.
    const double kTone1 = 500, kTone2 = 800, kTone3 = 1200, kToneCut = 960;
    const std::string one = (m_work / "one.wav").string();
    const std::string two = (m_work / "two.wav").string();
    const std::string three = (m_work / "three.wav").string();
    const std::string broken = (m_work / "broken.wav").string();
    const std::string whole = (m_work / "cut-whole.mp3").string();
    const std::string cut = (m_work / "cut.mp3").string();
    ASSERT_TRUE(fixtures::MakeTone(one, kTone1, 30, 44100, 2, 0.4));
    ASSERT_TRUE(fixtures::MakeTone(two, kTone2, 32, 44100, 2, 0.4));
    ASSERT_TRUE(fixtures::MakeTone(three, kTone3, 30, 44100, 2, 0.4));
    ASSERT_TRUE(fixtures::MakeTone(whole, kToneCut, 30, 44100, 2, 0.4));
    // The first half of the MP3's bytes: its header still promises 30 s.
    const std::string bytes = ReadFile(whole);
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    std::ofstream(broken, std::ios::binary) << "This is not a sound file.\r\n";
    FindButtons();

    {
        SCOPED_TRACE("an unplayable file between the first two tracks");
        ASSERT_NO_FATAL_FAILURE(StartConsole({{"one (Wav file)", one},
                                              {"broken (Wav file)", broken},
                                              {"two (Wav file)", two},
                                              {"three (Wav file)", three}},
                                             "bad-entry"));
        CMonitorRecording monitor;
        ASSERT_NO_FATAL_FAILURE(Click(m_play));
        const Hearing heard(ListenToTheEnd(monitor, 2.0, 100), {kTone1, kTone2, kTone3});
        m_console->Stop();
        EXPECT_EQ(heard.Order(), (std::vector<std::size_t>{0, 1, 2})) << "each good track in turn";
        EXPECT_GE(heard.Overlap(0, 1), 1.0) << "the first fade overlaps the two tones";
        EXPECT_GE(heard.Overlap(1, 2), 1.0) << "the second fade overlaps the two tones";
        const std::vector<double> silences = heard.Silences();
        EXPECT_TRUE(silences.empty() || silences.front() <= 0.3) << "longest silence " << silences.front() << " s";
        EXPECT_NEAR(heard.Span(2).second - heard.Span(2).first, 30.0, 1.0) << "the last track plays whole";
    }

    {
        SCOPED_TRACE("a truncated MP3 in the middle, then a pause mid-track");
        ASSERT_NO_FATAL_FAILURE(
            StartConsole({{"one (Wav file)", one}, {"cut (MP3 file)", cut}, {"three (Wav file)", three}}, "cut"));
        CMonitorRecording monitor;
        Click(m_play);
        // Ten seconds into the last track, its deck's panel is in front: pause there for a second.
        QElapsedTimer sinceThree;
        bool paused = false;
        bool resumed = false;
        const Hearing heard(
            ListenToTheEnd(monitor, 2.0, 110,
                           [&](const std::vector<std::int16_t>& take) {
                               const std::size_t frames = take.size() / 2;
                               if (!sinceThree.isValid() && frames > Hearing::kWindow &&
                                   fixtures::ToneLevel(take, 2, 0, Hearing::kRate, kTone3, frames - Hearing::kWindow,
                                                       Hearing::kWindow) > 0.2)
                                   sinceThree.start();
                               if (sinceThree.isValid() && !paused && sinceThree.elapsed() > 10000) {
                                   Click(m_pause);
                                   paused = true;
                                   std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                                   Click(m_pause);
                                   resumed = true;
                               }
                           }),
            {kTone1, kToneCut, kTone3});
        m_console->Stop();
        ASSERT_TRUE(resumed) << "the last track was never heard";
        EXPECT_EQ(heard.Order(), (std::vector<std::size_t>{0, 1, 2})) << "each track in turn";
        EXPECT_GE(heard.Overlap(0, 1), 1.0) << "the fade into the truncated track overlaps the two tones";
        EXPECT_NEAR(heard.Heard(1), 15.0, 1.0) << "the truncated track plays what it holds";
        // One gap, the pause; the rest of the road is continuous, and the last track is heard
        // for its own length once: it went on from where it stopped.
        const std::vector<double> silences = heard.Silences();
        ASSERT_FALSE(silences.empty()) << "the pause was not heard";
        EXPECT_NEAR(silences[0], 1.0, 0.35) << "the pause";
        EXPECT_TRUE(silences.size() < 2 || silences[1] <= 0.3) << "a second silence of " << silences[1] << " s";
        EXPECT_NEAR(heard.Heard(2), 30.0, 0.5) << "the last track's time heard";
    }
}
