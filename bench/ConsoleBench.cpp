// bench_console: the console's own cost. The main window, shown on the current Qt platform
// (bench/run uses Xvfb when it is installed, else the offscreen platform), over the engine the
// class registry names (COM_REGISTRY), with its own timers running in a real event loop:
//
//   bench_console PROGRAM_FOLDER SECONDS TRACK...
//
// PROGRAM_FOLDER holds util/keysec.dat and the sample folders; its default.svl is written anew
// with the TRACKs (at least two, each longer than the run), as the window consumes and rewrites
// its playlist. Prints "key value" lines: CPU seconds per wall second of the whole process idle after
// Form_Load, with one deck playing (the first entry started as a double click does), and with
// two (a mix at the longest interval, both decks sounding), each over SECONDS; and resident
// memory. Exit status 0 when it ran, 1 when it failed.
#include <sys/resource.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "console/main/frmMain.h"
#include "console/slider/cpvSlider.h"
#include "platform/com/Com.h"
#include "platform/toolkit/MessageBoxWindow.h"

namespace {

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for `seconds`: the window's timers fire as in the program.
void RunFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// The process's CPU seconds per wall second over `seconds` of the event loop.
double Load(double seconds) {
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    RunFor(seconds);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return (CpuSeconds() - cpu0) / wall;
}

double ResidentMegabytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench_console PROGRAM_FOLDER SECONDS TRACK...\n");
        return 2;
    }
    {
        std::ofstream list(std::string(argv[1]) + "/default.svl", std::ios::binary);
        for (int i = 3; i < argc; ++i) list << "track " << i - 2 << "\r\n" << argv[i] << "\r\n";
        if (!list) {
            std::fprintf(stderr, "bench_console: cannot write the playlist\n");
            return 1;
        }
    }
    QApplication app(argc, argv);
    const double seconds = std::strtod(argv[2], nullptr);
    CoInitialize(nullptr);
    InstallMessageBoxWindow();
    int status = 0;
    {
        frmMain window({argv[1], {}});
        window.Form_Load();
        window.show();
        RunFor(2);
        std::printf("idle %.6f\n", Load(seconds));

        window.Deck1File = window.lstPath->List(0);
        window.lstAudio->SetListIndex(0);
        window.lstAudio_DblClick();
        for (int i = 0; i < 50 && window.Deck(1).SoundTouch.GetState() != 2; ++i) RunFor(0.2);
        RunFor(1);
        if (window.Deck(1).SoundTouch.GetState() != 2) {
            std::fprintf(stderr, "bench_console: deck 1 does not play\n");
            status = 1;
        } else {
            std::printf("one_deck %.6f\n", Load(seconds));
            // The longest mix: both decks sound for its whole fade.
            window.Deck(1).sldMixInterval->SetValue(14);
            window.cmdMix_Click();
            RunFor(0.5);
            const bool both = window.Deck(1).SoundTouch.GetState() == 2 && window.Deck(2).SoundTouch.GetState() == 2;
            std::printf("two_decks %.6f\n", Load(std::min(seconds, 12.0)));
            std::printf("both_played %d\n", both ? 1 : 0);
        }
        std::printf("rss_mb %.6f\n", ResidentMegabytes());
        window.Form_Unload();
    }
    CoUninitialize();
    return status;
}
