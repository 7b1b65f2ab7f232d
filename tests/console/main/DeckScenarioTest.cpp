// The console's road through a playlist, played over fake decks on a virtual clock: unplayable
// entries, tracks that end before their length says, short tracks, mix presses during a fade,
// and pause and resume on either deck. Each scenario is judged by what a listener would hear.
#include <gtest/gtest.h>

#include <QLabel>
#include <algorithm>
#include <functional>
#include <map>

#include "WindowFixture.h"
#include "console/support/MsgScroller.h"
#include "console/support/ProgressBar.h"

namespace {

// The tracks a playlist is written with, one letter each (paths /music/<letter>.wav): A to D
// play 60 s; X, Y and Z build no graph; N builds one but reports no length; T says 60 s and its
// stream ends at 25 s; S plays 20 s, so its preload point falls inside the fade into it; V plays
// 5 s, less than the fade.
struct Track {
    LONG setup;     // SetupGraph's result
    LONG duration;  // what the engine reports
    LONG end;       // where the stream really ends
};

Track TrackOf(char name) {
    switch (name) {
        case 'X':
        case 'Y':
        case 'Z':
            return {E_FAIL, -1, 0};
        case 'N':
            return {0, -1, 60000};
        case 'T':
            return {0, 60000, 25000};
        case 'S':
            return {0, 20000, 20000};
        case 'V':
            return {0, 5000, 5000};
        default:
            return {0, 60000, 60000};
    }
}

char TrackName(const std::string& path) { return path.size() > 7 ? path[7] : '?'; }

}  // namespace

class DeckScenarioTest : public WindowTest {
  protected:
    static constexpr LONG kStep = 10;  // ms of the virtual clock

    struct Action {
        LONG at;  // ms
        std::function<void()> act;
    };

    struct Scenario {
        const char* name;
        const char* playlist;
        std::vector<Action> script;
        const char* heard;      // the tracks heard at full gain, in order
        const char* endedLoud;  // the tracks whose stream reached its end at full gain
        LONG longestSilence;    // ms, at most, from the first sound to the last
    };

    FakeDeck& Fake(int d) { return d == 1 ? deck1 : deck2; }
    DeckState& Deck(int d) { return window->Deck(d); }

    void Load(const std::string& playlist) {
        std::vector<Entry> entries = Named(playlist);
        for (const Entry& entry : entries) {
            const Track track = TrackOf(TrackName(entry.path));
            for (FakeDeck* fake : {&deck1, &deck2}) {
                fake->setupResults[entry.path] = track.setup;
                fake->durations[entry.path] = track.duration;
            }
        }
        OpenWith(entries);
    }

    // Runs a user action or a timer tick; a deck playing loudly that the console itself stops or
    // reloads before its stream ends counts as cut.
    void Handle(const std::function<void()>& handler, bool automatic) {
        struct Before {
            bool playing;
            float gain;
            std::string source;
            LONG position;
        } before[2];
        for (int d = 1; d <= 2; ++d)
            before[d - 1] = {Fake(d).state == 2, Fake(d).gain, Fake(d).source, Fake(d).position};
        handler();
        for (int d = 1; d <= 2; ++d) {
            const Before& was = before[d - 1];
            const bool stillPlaying = Fake(d).state == 2 && Fake(d).source == was.source;
            if (automatic && was.playing && was.gain > 0.5f && !stillPlaying &&
                was.position < TrackOf(TrackName(was.source)).end)
                ++cuts;
        }
        if (Deck(1).tmrMix.Enabled() && Deck(2).tmrMix.Enabled()) ++bothFades;
    }

    // One step of the virtual clock: playing decks move on and stop at their stream's end, and
    // every timer that is on ticks when its period is up.
    void Step() {
        now += kStep;
        for (int d = 1; d <= 2; ++d) {
            FakeDeck& fake = Fake(d);
            if (fake.state != 2) continue;
            fake.position += kStep;
            const LONG end = TrackOf(TrackName(fake.source)).end;
            if (fake.position >= end) {
                fake.position = end;
                fake.state = 0;
                if (fake.gain >= 1.0f) endedLoud += TrackName(fake.source);
            }
        }
        Timer* timers[] = {&Deck(1).tmrPosition, &Deck(2).tmrPosition, &Deck(1).tmrMix, &Deck(2).tmrMix};
        for (std::size_t i = 0; i < 4; ++i) {
            Timer& timer = *timers[i];
            if (!timer.Enabled()) {
                m_due[i] = -1;
                continue;
            }
            if (m_due[i] < 0) m_due[i] = now - kStep + timer.Interval();
            if (now >= m_due[i]) {
                Handle([&timer] { timer.Tick(); }, true);
                m_due[i] = timer.Enabled() ? now + timer.Interval() : -1;
            }
        }
        Listen();
    }

    // What a listener hears now, and whether each loud deck's ticker names its track.
    void Listen() {
        bool audible = false;
        for (int d = 1; d <= 2; ++d) {
            const FakeDeck& fake = Fake(d);
            if (fake.state != 2 || fake.gain <= 0.0f) continue;
            audible = true;
            const char name = TrackName(fake.source);
            if (fake.gain >= 1.0f) {
                if (heard.empty() || heard.back() != name) heard += name;
                VARIANT first;
                VariantInit(&first);
                first.vt = VT_I4;
                first.lVal = 1;
                if (Deck(d).Ticker->get_List(first) != std::string(1, name) + " (Wav file)") ++wrongTickers;
            }
        }
        if (audible) {
            if (lastSound >= 0) longestSilence = std::max(longestSilence, now - lastSound - kStep);
            lastSound = now;
        }
    }

    bool Idle() const {
        return deck1.state != 2 && deck2.state != 2 && !window->Deck(1).tmrPosition.Enabled() &&
               !window->Deck(2).tmrPosition.Enabled() && !window->Deck(1).tmrMix.Enabled() &&
               !window->Deck(2).tmrMix.Enabled();
    }

    // Plays the scenario on a fresh window and decks until the console rests after its
    // script, or 10 minutes pass.
    void Run(const Scenario& scenario) {
        window.reset();
        for (FakeDeck* fake : {&deck1, &deck2}) {
            fake->calls.clear();
            fake->source.clear();
            fake->hasGraph = false;
            fake->state = 0;
            fake->position = 0;
            fake->gain = 1.0f;
        }
        now = 0;
        heard.clear();
        endedLoud.clear();
        longestSilence = 0;
        lastSound = -1;
        cuts = 0;
        bothFades = 0;
        wrongTickers = 0;
        std::fill(std::begin(m_due), std::end(m_due), -1);
        Load(scenario.playlist);

        std::vector<Action> script = scenario.script;
        std::stable_sort(script.begin(), script.end(), [](const Action& a, const Action& b) { return a.at < b.at; });
        std::size_t next = 0;
        while (now < 600000) {
            while (next < script.size() && script[next].at <= now) {
                Handle(script[next].act, false);
                ++next;
            }
            if (next == script.size() && Idle()) break;
            Step();
        }
        stopped = Idle();
    }

    // Checks of a deck while its pause holds: stopped where it was paused, still live and
    // followed, and its bar and time label at that position.
    void ExpectPausedAt(int d, LONG position, const char* what) {
        EXPECT_EQ(Fake(d).state, 0) << what;
        EXPECT_EQ(Fake(d).position, position) << what << ": the position is kept";
        EXPECT_TRUE(Deck(d).tmrPosition.Enabled()) << what << ": still followed";
        EXPECT_EQ(Deck(d).SongProgress->get_Value(), position) << what;
        EXPECT_EQ(Deck(d).lblTime->text().toStdString(), frmMain::FormatPosition(position)) << what;
    }

    LONG now = 0;
    std::string heard;
    std::string endedLoud;
    LONG longestSilence = 0;
    LONG lastSound = -1;
    int cuts = 0;
    int bothFades = 0;
    int wrongTickers = 0;
    bool stopped = false;
    LONG pausedAt = 0;
    bool pausedLive = false;
    LONG m_due[4] = {-1, -1, -1, -1};  // when each timer ticks next, -1 while it is off
};

TEST_F(DeckScenarioTest, EveryScenarioPlaysOnWithoutGapsCutsOrAStall) {
    auto play1 = [this] { window->cmdPlay_Click(); };
    // The mix buttons with nothing live: the head comes in at full gain on that deck.
    auto startOn1 = [this] { window->cmdMix2_Click(); };
    auto startOn2 = [this] { window->cmdMix_Click(); };
    auto pause = [this](int d) {
        if (d == 1) {
            window->cmdPause_Click();
        } else {
            window->cmdPause2_Click();
        }
    };
    // Pauses deck d, checks the pause a second later, and resumes it after two seconds.
    auto pauseAndResume = [this, pause](int d, LONG at) {
        return std::vector<Action>{
            {at,
             [this, d, pause] {
                 pausedAt = Fake(d).position;
                 pausedLive = Deck(d).Live;
                 pause(d);
                 EXPECT_TRUE(Deck(d).Paused);
             }},
            {at + 1000,
             [this, d] {
                 ExpectPausedAt(d, pausedAt, "a second into the pause");
                 EXPECT_EQ(Deck(d).Live, pausedLive) << "the pause leaves the live flag alone";
             }},
            {at + 2000,
             [this, d, pause] {
                 pause(d);
                 EXPECT_EQ(Fake(d).state, 2) << "the second press plays on";
                 EXPECT_EQ(Fake(d).position, pausedAt) << "from where it stopped";
                 EXPECT_FALSE(Deck(d).Paused);
             }},
        };
    };
    auto join = [](std::vector<Action> first, const std::vector<Action>& then) {
        first.insert(first.end(), then.begin(), then.end());
        return first;
    };

    const Scenario rows[] = {
        {"a broken head", "XAB", {{0, play1}}, "AB", "B", 30},
        {"a broken entry between two good ones", "AXB", {{0, play1}}, "AB", "B", 30},
        {"an entry without a length between two good ones", "ANB", {{0, play1}}, "AB", "B", 30},
        {"every entry broken", "XYZ", {{0, play1}}, "", "", 0},
        {"nothing playable after the first track", "AXY", {{0, play1}}, "A", "A", 30},
        {"a track that ends before its length says", "ATB", {{0, play1}}, "ATB", "TB", 40},
        {"a short track: its preload point lies inside the fade into it", "ASB", {{0, play1}}, "ASB", "B", 30},
        {"a track shorter than the fade into it", "AVB", {{0, play1}}, "AB", "B", 30},
        // A plays on deck 1 and mixes into deck 2 at 48 s; the press comes halfway through.
        {"a mix back into the fading deck during a fade",
         "ABC",
         {{0, startOn1}, {52000, [this] { window->cmdMix2_Click(); }}},
         "AC",
         "C",
         30},
        {"a mix on into the incoming deck during a fade",
         "ABC",
         {{0, startOn1}, {52000, [this] { window->cmdMix_Click(); }}},
         "AC",
         "C",
         30},
        {"pause and resume mid-track on deck 1", "AB", join({{0, startOn1}}, pauseAndResume(1, 10000)), "AB", "B",
         2000},
        {"pause and resume mid-track on deck 2", "AB", join({{0, startOn2}}, pauseAndResume(2, 10000)), "AB", "B",
         2000},
        {"pause of the incoming deck while the other plays on", "AB", join({{0, startOn1}}, pauseAndResume(2, 50000)),
         "AB", "B", 30},
        {"the other deck's pause button during a pause", "AB",
         join(join({{0, startOn1}}, pauseAndResume(1, 10000)),
              {{10500,
                [this] {
                    window->cmdPause2_Click();
                    EXPECT_EQ(deck2.state, 0) << "deck 2 was not paused: its pause button does nothing";
                    EXPECT_FALSE(Deck(2).Paused);
                }}}),
         "AB", "B", 2000},
    };
    for (const Scenario& row : rows) {
        SCOPED_TRACE(row.name);
        Run(row);
        EXPECT_EQ(heard, row.heard) << "the tracks heard in turn";
        EXPECT_EQ(endedLoud, row.endedLoud) << "the tracks heard to their end";
        EXPECT_LE(longestSilence, row.longestSilence) << "ms of silence between sounds";
        EXPECT_EQ(cuts, 0) << "a loud track stopped before its end";
        EXPECT_EQ(bothFades, 0) << "two fades ran at once";
        EXPECT_EQ(wrongTickers, 0) << "a ticker named another track than the one playing";
        EXPECT_TRUE(stopped) << "the console came to rest";
        EXPECT_EQ(window->lstPath->ListCount(), 0) << "the queue was played or dropped";
        EXPECT_EQ(window->lstAudio->ListCount(), 0);
    }
}
