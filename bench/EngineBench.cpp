// bench_engine: the host of the engine benchmarks. It creates Tempodeck controls through the
// COM layer by ProgID, as the console does, and calls them late-bound by member name; it never
// links the engine. Each subcommand measures one thing and prints "key value" lines that
// bench/run gathers into its table:
//
//   render SOURCE DEST TEMPO GAIN EQ   output mode 3 (unclocked WAV file): SetupGraph, Play, wait
//                                      for the monitor to stop the graph. GAIN on|off; EQ off,
//                                      flat (all bands set to 20) or shaped (a smile curve).
//   play SECONDS DECKS SOURCE          DECKS controls play SOURCE on the default device at tempo
//                                      1.1, gain and shaped equaliser on: CPU seconds per wall
//                                      second over SECONDS, each thread's CPU, resident memory.
//   latency SOURCE SINK EQ TRIALS      on the PulseAudio server of PULSE_SERVER, recording SINK's
//                                      monitor: Play to the first sound and put Gain to the change
//                                      heard. EQ on|off. SOURCE must sound from its first sample.
//   position SOURCE TEMPO EQ SECONDS [SINK]
//                                      GetPosition against what is heard, at each tone burst of
//                                      SOURCE (one every 250 ms from 0): with SINK, on the PulseAudio
//                                      server of PULSE_SERVER, heard on SINK's monitor; without,
//                                      on the default device (Dummy Output), heard where an
//                                      unclocked render of the same chain puts the burst, played
//                                      at the device's pace from Play. Error median and worst (ms).
//   rebuilds COUNT SOURCE...           resident memory over a long set: two decks take turns, as
//                                      the console's do at each track change (SetupGraph of the
//                                      next source on the idle deck, Play, Stop of the other, a
//                                      few hundred ms of play); RSS after the 10th and the last.
//   setup SOURCE COUNT                 SetupGraph times: the first build of fresh controls, COUNT
//                                      rebuilds of a stopped graph, and rebuilds while it plays.
//   time COMMAND [ARG...]              runs a command: wall seconds, CPU seconds, peak RSS.
//   stretch IN OUT TEMPO SEQ SEEK OVERLAP AALEN
//                                      a peer: the SoundTouch library alone on a 16-bit stereo
//                                      WAV file, with the given sequence, seek window and overlap
//                                      (ms) and anti-alias filter length, as the engine sets them.
//
// Exit status: 0 when the measurement ran, 1 when it failed (with a reason on standard error),
// 2 on a usage error.
#include <SoundTouch.h>
#include <dirent.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Text.h"
#include "platform/com/Com.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr LCID kLocale = 0x0409;
constexpr char16_t kProgId[] = u"TEMPODECK.TempodeckCtrl.1";
constexpr int kBands = 18;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void Print(const std::string& key, double value) { std::printf("%s %.6f\n", key.c_str(), value); }

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "bench_engine: %s\n", why.c_str());
    std::exit(1);
}

double Median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---- The control, late-bound ------------------------------------------------------------------

class Arg {
  public:
    Arg(LONG value) {
        m_v.vt = VT_I4;
        m_v.lVal = value;
    }
    Arg(float value) {
        m_v.vt = VT_R4;
        m_v.fltVal = value;
    }
    Arg(const std::string& text) {
        m_v.vt = VT_BSTR;
        m_v.bstrVal = SysAllocStringFromUtf8(text.c_str());
    }
    Arg(const Arg& other) {
        VariantInit(&m_v);
        VariantCopy(&m_v, &other.m_v);
    }
    Arg& operator=(const Arg&) = delete;
    ~Arg() { VariantClear(&m_v); }
    const VARIANT& get() const { return m_v; }

  private:
    VARIANT m_v{};
};

class Control {
  public:
    Control() {
        CLSID clsid{};
        HRESULT hr = CLSIDFromProgID(kProgId, &clsid);
        if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&m_dispatch));
        if (FAILED(hr) || !m_dispatch) Fail("cannot create the control (is the engine registered in COM_REGISTRY?)");
    }

    // A method (or property get) whose result is a long.
    LONG CallLong(const char* member, std::vector<Arg> args = {}) {
        VARIANT r = Invoke(member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(args));
        LONG value = r.vt == VT_I4 ? r.lVal : -1;
        VariantClear(&r);
        return value;
    }
    void Call(const char* member, std::vector<Arg> args = {}) {
        VARIANT r = Invoke(member, DISPATCH_METHOD, std::move(args));
        VariantClear(&r);
    }
    void Put(const char* member, Arg value) {
        VARIANT r = Invoke(member, DISPATCH_PROPERTYPUT, {std::move(value)});
        VariantClear(&r);
    }

    // The settings every benchmark deck uses, for the next SetupGraph.
    void Configure(const std::string& source, int mode, bool gain, bool eq) {
        if (CallLong("SetSourceFilename", {source}) != 0) Fail("SetSourceFilename failed");
        if (CallLong("SetOutputMode", {mode}) != 0) Fail("SetOutputMode failed");
        Put("EnableGain", gain ? 1 : 0);
        Put("EnableEQ", eq ? 1 : 0);
    }
    void Setup() {
        if (LONG hr = CallLong("SetupGraph"); hr != 0) Fail("SetupGraph failed: " + std::to_string(hr));
    }
    // Band levels for the current graph: every band 20 (flat), or a smile curve.
    void SetLevels(bool shaped) {
        static constexpr int kSmile[kBands] = {14, 15, 16, 18, 20, 22, 23, 24, 24, 24, 23, 22, 20, 18, 17, 16, 16, 16};
        for (int band = 0; band < kBands; ++band) Call("SetEQBandLevel", {band, shaped ? kSmile[band] : 20});
    }

  private:
    VARIANT Invoke(const char* member, WORD flags, std::vector<Arg> args) {
        auto it = m_ids.find(member);
        if (it == m_ids.end()) {
            std::u16string wide = Utf8ToUtf16(member);
            LPOLESTR names[] = {wide.data()};
            DISPID id = 0;
            if (FAILED(m_dispatch->GetIDsOfNames(IID_NULL, names, 1, kLocale, &id)))
                Fail(std::string("the control has no member ") + member);
            it = m_ids.emplace(member, id).first;
        }
        // Automation passes the arguments last first.
        std::vector<VARIANT> rgvarg;
        for (auto a = args.rbegin(); a != args.rend(); ++a) rgvarg.push_back(a->get());
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{rgvarg.data(), nullptr, static_cast<UINT>(rgvarg.size()), 0};
        if (flags & DISPATCH_PROPERTYPUT) {
            params.rgdispidNamedArgs = &named;
            params.cNamedArgs = 1;
        }
        VARIANT result;
        VariantInit(&result);
        EXCEPINFO excep{};
        UINT argErr = 0;
        HRESULT hr = m_dispatch->Invoke(it->second, IID_NULL, kLocale, flags, &params, &result, &excep, &argErr);
        SysFreeString(excep.bstrSource);
        SysFreeString(excep.bstrDescription);
        SysFreeString(excep.bstrHelpFile);
        if (FAILED(hr)) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
            Fail(std::string(member) + " failed " + code);
        }
        return result;
    }

    CComPtr<IDispatch> m_dispatch;
    std::map<std::string, DISPID> m_ids;
};

// Polls GetState until the graph has stopped; false after `timeout`.
bool WaitStopped(Control& c, Clock::duration timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (c.CallLong("GetState") == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// ---- /proc ------------------------------------------------------------------------------------

// A "Vm..." line of /proc/self/status, in megabytes (1 MB = 2^20 bytes).
double StatusMegabytes(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.starts_with(prefix)) return std::strtod(line.c_str() + prefix.size(), nullptr) / 1024.0;
    return NAN;
}

// CPU seconds of each thread of this process, summed by thread name.
std::map<std::string, double> ThreadCpu() {
    std::map<std::string, double> out;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::string name = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        // After the name: state, then fields 4 to 13, then utime (14) and stime (15).
        for (int i = 3; i <= 13; ++i) rest >> field;
        double utime = 0, stime = 0;
        rest >> utime >> stime;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        out[name] += (utime + stime) / tick;
    }
    closedir(dir);
    return out;
}

// ---- render -----------------------------------------------------------------------------------

int Render(const std::string& source, const std::string& dest, float tempo, bool gain, const std::string& eq) {
    if (eq != "off" && eq != "flat" && eq != "shaped") return 2;
    Control c;
    c.Configure(source, 3, gain, eq != "off");
    if (c.CallLong("SetDestFilename", {dest}) != 0) Fail("SetDestFilename failed");
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    const auto t0 = Clock::now();
    c.Setup();
    const auto t1 = Clock::now();
    c.Call("SetTempoAbsolute", {tempo});
    if (gain) c.Put("Gain", 1.0f);
    if (eq != "off") c.SetLevels(eq == "shaped");
    if (LONG hr = c.CallLong("Play"); hr != 0) Fail("Play failed: " + std::to_string(hr));
    if (!WaitStopped(c, std::chrono::minutes(10))) Fail("the render did not finish within 10 minutes");
    const auto t2 = Clock::now();
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    struct stat st {};
    if (::stat(dest.c_str(), &st) != 0) Fail("no output file " + dest);
    Print("setup_s", Seconds(t1 - t0));
    Print("render_s", Seconds(t2 - t1));
    Print("total_s", Seconds(t2 - t0));
    Print("cpu_s", cpu);
    // 16-bit stereo at 44,100 frames a second after the 44-byte header.
    Print("out_audio_s", static_cast<double>(st.st_size - 44) / (44100.0 * 4));
    return 0;
}

// ---- play -------------------------------------------------------------------------------------

int Play(double seconds, int decks, const std::string& source) {
    std::vector<std::unique_ptr<Control>> controls;
    for (int i = 0; i < decks; ++i) {
        auto c = std::make_unique<Control>();
        c->Configure(source, 1, true, true);
        c->Setup();
        c->Call("SetTempoAbsolute", {1.1f});
        c->Put("Gain", 0.8f);
        c->SetLevels(true);
        controls.push_back(std::move(c));
    }
    const auto threads0 = ThreadCpu();
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    const auto t0 = Clock::now();
    for (auto& c : controls)
        if (LONG hr = c->CallLong("Play"); hr != 0) Fail("Play failed: " + std::to_string(hr));
    std::this_thread::sleep_until(t0 + std::chrono::duration<double>(seconds));
    const double wall = Seconds(Clock::now() - t0);
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
    const auto threads1 = ThreadCpu();
    for (std::size_t i = 0; i < controls.size(); ++i) {
        std::printf("deck%zu_state %ld\n", i + 1, static_cast<long>(controls[i]->CallLong("GetState")));
        Print("deck" + std::to_string(i + 1) + "_position_s", controls[i]->CallLong("GetPosition") / 1000.0);
    }
    Print("wall_s", wall);
    Print("cpu_s", cpu);
    Print("cpu_per_wall", decks ? cpu / wall : 0.0);
    Print("rss_peak_mb", StatusMegabytes("VmHWM"));
    Print("rss_mb", StatusMegabytes("VmRSS"));
    // Resident memory now: the heap and stacks, then the mapped files (mostly the libraries' code).
    Print("rss_anon_mb", StatusMegabytes("RssAnon"));
    Print("rss_file_mb", StatusMegabytes("RssFile"));
    for (const auto& [name, value] : threads1) {
        const auto before = threads0.find(name);
        const double used = value - (before == threads0.end() ? 0.0 : before->second);
        if (used > 0) Print("thread_cpu_s " + name, used);
    }
    for (auto& c : controls) c->CallLong("Stop");
    return 0;
}

// ---- latency ----------------------------------------------------------------------------------

// Records a sink's monitor in 2-ms reads and keeps, for each read, when its last frame was
// captured: the read's time less the latency the server reports for the record stream.
class MonitorRecorder {
  public:
    static constexpr int kRate = 48000;
    static constexpr int kChunk = 96;  // frames per read: 2 ms

    explicit MonitorRecorder(const std::string& sink) {
        pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, kRate, 2};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = kChunk * 4;
        int error = 0;
        const std::string device = sink + ".monitor";
        m_stream = pa_simple_new(nullptr, "bench_engine", PA_STREAM_RECORD, device.c_str(), "monitor", &sampleFormat,
                                 nullptr, &attr, &error);
        if (!m_stream) Fail(std::string("cannot record the monitor: ") + pa_strerror(error));
        m_thread = std::thread([this] { Run(); });
        // Let the stream settle before anything is timed against it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~MonitorRecorder() {
        m_stop = true;
        m_thread.join();
        pa_simple_free(m_stream);
    }

    // The peak level (fraction of full scale) of frames [first, first + count) of both channels;
    // negative when they are not recorded yet.
    double Peak(std::size_t first, std::size_t count) {
        std::lock_guard lock(m_mutex);
        if ((first + count) * 2 > m_samples.size()) return -1;
        int peak = 0;
        for (std::size_t i = first * 2; i < (first + count) * 2; ++i)
            peak = std::max(peak, std::abs(int{m_samples[i]}));
        return peak / 32768.0;
    }
    // Everything recorded so far, interleaved.
    std::vector<std::int16_t> Samples() {
        std::lock_guard lock(m_mutex);
        return m_samples;
    }
    // The frame captured at `t` (from the nearest read at or after it), and the time of a frame.
    std::size_t FrameAt(Clock::time_point t) {
        std::lock_guard lock(m_mutex);
        for (const auto& r : m_reads)
            if (r.capturedEnd >= t) {
                const double back = Seconds(r.capturedEnd - t) * kRate;
                return r.endFrame > back ? r.endFrame - static_cast<std::size_t>(back) : 0;
            }
        return m_reads.empty() ? 0 : m_reads.back().endFrame;
    }
    Clock::time_point TimeOf(std::size_t frame) {
        std::lock_guard lock(m_mutex);
        for (const auto& r : m_reads)
            if (r.endFrame >= frame)
                return r.capturedEnd - std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(double(r.endFrame - frame) / kRate));
        return Clock::now();
    }

  private:
    struct Read {
        std::size_t endFrame;           // frames recorded after this read
        Clock::time_point capturedEnd;  // when the last of them was captured
    };

    void Run() {
        std::vector<std::int16_t> chunk(kChunk * 2);
        while (!m_stop) {
            int error = 0;
            if (pa_simple_read(m_stream, chunk.data(), chunk.size() * 2, &error) < 0) {
                m_failed = true;
                return;
            }
            const auto now = Clock::now();
            const pa_usec_t latency = pa_simple_get_latency(m_stream, &error);
            std::lock_guard lock(m_mutex);
            m_samples.insert(m_samples.end(), chunk.begin(), chunk.end());
            m_reads.push_back({m_samples.size() / 2, now - std::chrono::microseconds(latency)});
        }
    }

    pa_simple* m_stream = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    // Recorder lock: a leaf, shared by the recording thread and the measuring thread.
    std::mutex m_mutex;
    std::vector<std::int16_t> m_samples;
    std::vector<Read> m_reads;
};

// The first 1-ms window from `from` whose peak is above (`rising`) or below `threshold`; the
// time from `t0` to it in seconds, or NaN when none comes within `timeout`.
double WaitForLevel(MonitorRecorder& rec, Clock::time_point t0, bool rising, double threshold,
                    Clock::duration timeout) {
    constexpr std::size_t kWindow = MonitorRecorder::kRate / 1000;
    std::size_t frame = rec.FrameAt(t0);
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        const double peak = rec.Peak(frame, kWindow);
        if (peak < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        if (rising ? peak > threshold : peak < threshold) return Seconds(rec.TimeOf(frame) - t0);
        frame += kWindow;
    }
    return NAN;
}

int Latency(const std::string& source, const std::string& sink, bool eq, int trials) {
    Control c;
    c.Configure(source, 1, true, eq);
    MonitorRecorder rec(sink);
    std::vector<double> play, gainDown, gainUp;
    for (int i = 0; i < trials; ++i) {
        // A new graph each time, so each Play starts a stopped graph at the source's start.
        c.Setup();
        c.Put("Gain", 1.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto t0 = Clock::now();
        if (LONG hr = c.CallLong("Play"); hr != 0) Fail("Play failed: " + std::to_string(hr));

        play.push_back(WaitForLevel(rec, t0, true, 0.05, std::chrono::seconds(3)));
        // Steady sound, then gain 0 and back to 1; the change counts when the peak passes half
        // the steady peak.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        const double steady = rec.Peak(rec.FrameAt(Clock::now() - std::chrono::milliseconds(100)), 48 * 50);
        if (steady < 0.1) Fail("the deck does not sound steadily (peak " + std::to_string(steady) + ")");
        auto t1 = Clock::now();
        c.Put("Gain", 0.0f);
        gainDown.push_back(WaitForLevel(rec, t1, false, steady / 2, std::chrono::seconds(3)));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        t1 = Clock::now();
        c.Put("Gain", 1.0f);
        gainUp.push_back(WaitForLevel(rec, t1, true, steady / 2, std::chrono::seconds(3)));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        c.CallLong("Stop");
    }
    auto report = [](const char* key, const std::vector<double>& v) {
        Print(std::string(key) + "_median_ms", Median(v) * 1000);
        Print(std::string(key) + "_max_ms", *std::max_element(v.begin(), v.end()) * 1000);
    };
    report("play", play);
    report("gain_down", gainDown);
    report("gain_up", gainUp);
    std::vector<double> gain = gainDown;
    gain.insert(gain.end(), gainUp.begin(), gainUp.end());
    report("gain", gain);
    return 0;
}

std::optional<std::vector<std::int16_t>> ReadWav(const std::string& path, unsigned* rate);

// ---- position ---------------------------------------------------------------------------------

constexpr double kBurstPeriodS = 0.25;

// The first frame of each burst in 16-bit stereo samples at `rate`: a 1-ms window above 0.1
// of full scale after at least 100 ms below it.
std::vector<std::size_t> Onsets(const std::vector<std::int16_t>& pcm, unsigned rate) {
    std::vector<std::size_t> onsets;
    const std::size_t window = rate / 1000, frames = pcm.size() / 2;
    std::size_t quiet = rate;  // the start counts as after silence
    for (std::size_t f = 0; f + window <= frames; f += window) {
        int peak = 0;
        for (std::size_t i = f * 2; i < (f + window) * 2; ++i) peak = std::max(peak, std::abs(int{pcm[i]}));
        if (peak > 3277) {
            if (quiet >= rate / 10) onsets.push_back(f);
            quiet = 0;
        } else {
            quiet += window;
        }
    }
    return onsets;
}

// The position read at `t`, interpolated between the reads around it; NaN outside them.
double PositionAt(const std::vector<std::pair<Clock::time_point, double>>& reads, Clock::time_point t) {
    for (std::size_t i = 1; i < reads.size(); ++i)
        if (reads[i].first >= t && reads[i - 1].first <= t) {
            const double span = Seconds(reads[i].first - reads[i - 1].first);
            const double f = span > 0 ? Seconds(t - reads[i - 1].first) / span : 0;
            return reads[i - 1].second + f * (reads[i].second - reads[i - 1].second);
        }
    return NAN;
}

int Position(const std::string& source, float tempo, bool eq, double seconds, const std::string& sink) {
    auto configure = [&](Control& c, int mode) {
        c.Configure(source, mode, true, eq);
        c.Setup();
        c.Call("SetTempoAbsolute", {tempo});
        c.Put("Gain", 1.0f);
    };
    // Without a monitor: where the chain puts each burst, in output frames from Play.
    std::vector<std::size_t> rendered;
    unsigned renderedRate = 0;
    if (sink.empty()) {
        char dir[] = "/tmp/bench-position.XXXXXX";
        if (!mkdtemp(dir)) Fail("cannot make a temporary folder");
        const std::string wav = std::string(dir) + "/render.wav";
        {
            Control c;
            if (c.CallLong("SetDestFilename", {wav}) != 0) Fail("SetDestFilename failed");
            configure(c, 3);
            if (LONG hr = c.CallLong("Play"); hr != 0) Fail("Play failed: " + std::to_string(hr));
            if (!WaitStopped(c, std::chrono::minutes(2))) Fail("the render did not finish");
        }
        auto pcm = ReadWav(wav, &renderedRate);
        std::remove(wav.c_str());
        rmdir(dir);
        if (!pcm || renderedRate == 0) Fail("cannot read the render");
        rendered = Onsets(*pcm, renderedRate);
    }
    std::optional<MonitorRecorder> rec;
    if (!sink.empty()) rec.emplace(sink);
    Control c;
    configure(c, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::pair<Clock::time_point, double>> reads;
    const auto t0 = Clock::now();
    if (LONG hr = c.CallLong("Play"); hr != 0) Fail("Play failed: " + std::to_string(hr));
    const auto played = Clock::now();
    while (Clock::now() < t0 + std::chrono::duration<double>(seconds)) {
        const auto before = Clock::now();
        const double position = c.CallLong("GetPosition") / 1000.0;
        const auto after = Clock::now();
        reads.emplace_back(before + (after - before) / 2, position);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    c.CallLong("Stop");
    // The moment each burst was heard.
    std::vector<Clock::time_point> heard;
    if (rec) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (std::size_t frame : Onsets(rec->Samples(), MonitorRecorder::kRate)) heard.push_back(rec->TimeOf(frame));
    } else {
        for (std::size_t frame : rendered)
            heard.push_back(played + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(double(frame) / renderedRate)));
    }
    std::vector<double> errors;
    for (const Clock::time_point& t : heard) {
        if (t < t0) continue;
        const double read = PositionAt(reads, t);
        if (std::isnan(read)) continue;
        // The burst that sounds then: bursts sit every 250 ms of the source, and the reading
        // is far nearer than half that.
        const double burst = std::round(read / kBurstPeriodS) * kBurstPeriodS;
        errors.push_back(read - burst);
    }
    if (errors.size() < 4) Fail("too few bursts heard: " + std::to_string(errors.size()));
    std::vector<double> magnitudes;
    for (double e : errors) magnitudes.push_back(std::abs(e));
    Print("bursts", static_cast<double>(errors.size()));
    Print("error_median_ms", Median(errors) * 1000);
    Print("error_worst_ms", *std::max_element(magnitudes.begin(), magnitudes.end()) * 1000);
    return 0;
}

// ---- rebuilds -----------------------------------------------------------------------------------

int Rebuilds(int count, const std::vector<std::string>& sources) {
    Control decks[2];
    double rss10 = NAN;
    for (int i = 1; i <= count; ++i) {
        Control& next = decks[i % 2];
        Control& previous = decks[(i + 1) % 2];
        next.Configure(sources[static_cast<std::size_t>(i) % sources.size()], 1, true, true);
        next.Setup();
        next.Call("SetTempoAbsolute", {1.05f});
        next.SetLevels(true);
        if (LONG hr = next.CallLong("Play"); hr != 0) Fail("Play failed: " + std::to_string(hr));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        previous.CallLong("Stop");
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        if (i == 10) rss10 = StatusMegabytes("VmRSS");
    }
    for (Control& c : decks) c.CallLong("Stop");
    const double rssEnd = StatusMegabytes("VmRSS");
    Print("rss_10th_mb", rss10);
    Print("rss_last_mb", rssEnd);
    Print("rss_growth_mb", rssEnd - rss10);
    Print("rss_peak_mb", StatusMegabytes("VmHWM"));
    return 0;
}

// ---- setup ------------------------------------------------------------------------------------

void PrintTimes(const std::string& key, std::vector<double> times) {
    Print(key + "_median_ms", Median(times) * 1000);
    Print(key + "_min_ms", *std::min_element(times.begin(), times.end()) * 1000);
    Print(key + "_max_ms", *std::max_element(times.begin(), times.end()) * 1000);
}

int Setup(const std::string& source, int count) {
    auto timed = [](Control& c) {
        const auto t0 = Clock::now();
        c.Setup();
        return Seconds(Clock::now() - t0);
    };
    // A deck's first track: the control has never built a graph.
    std::vector<double> fresh;
    for (int i = 0; i < std::min(count, 10); ++i) {
        Control c;
        c.Configure(source, 1, true, true);
        fresh.push_back(timed(c));
    }
    // The next track, into a stopped deck and into a playing one.
    Control c;
    c.Configure(source, 1, true, true);
    c.Setup();
    std::vector<double> stopped, playing;
    for (int i = 0; i < count; ++i) stopped.push_back(timed(c));
    for (int i = 0; i < std::max(1, count / 3); ++i) {
        if (LONG hr = c.CallLong("Play"); hr != 0) Fail("Play failed: " + std::to_string(hr));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        playing.push_back(timed(c));
    }
    PrintTimes("fresh", fresh);
    PrintTimes("stopped", stopped);
    PrintTimes("playing", playing);
    return 0;
}

// ---- stretch ----------------------------------------------------------------------------------

// The data chunk of a 16-bit stereo WAV file, or nothing.
std::optional<std::vector<std::int16_t>> ReadWav(const std::string& path, unsigned* rate) {
    std::ifstream in(path, std::ios::binary);
    char riff[12];
    if (!in.read(riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return std::nullopt;
    bool haveFormat = false;
    char head[8];
    while (in.read(head, 8)) {
        std::uint32_t size = 0;
        std::memcpy(&size, head + 4, 4);
        if (std::memcmp(head, "fmt ", 4) == 0) {
            std::vector<char> fmt(size);
            if (size < 16 || !in.read(fmt.data(), size)) return std::nullopt;
            std::uint16_t tag, channels, bits;
            std::memcpy(&tag, &fmt[0], 2);
            std::memcpy(&channels, &fmt[2], 2);
            std::memcpy(rate, &fmt[4], 4);
            std::memcpy(&bits, &fmt[14], 2);
            if (tag != 1 || channels != 2 || bits != 16) return std::nullopt;
            haveFormat = true;
        } else if (std::memcmp(head, "data", 4) == 0 && haveFormat) {
            std::vector<std::int16_t> samples(size / 2);
            in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
            samples.resize(static_cast<std::size_t>(in.gcount()) / 2);
            return samples;
        } else {
            in.seekg(size + (size & 1), std::ios::cur);
        }
    }
    return std::nullopt;
}

int Stretch(const std::string& inPath, const std::string& outPath, float tempo, int seq, int seek, int overlap,
            int aaLength) {
    unsigned rate = 0;
    auto in = ReadWav(inPath, &rate);
    if (!in) Fail("not a 16-bit stereo WAV file: " + inPath);
    soundtouch::SoundTouch st;
    st.setChannels(2);
    st.setSampleRate(rate);
    st.setTempo(tempo);
    st.setSetting(SETTING_SEQUENCE_MS, seq);
    st.setSetting(SETTING_SEEKWINDOW_MS, seek);
    st.setSetting(SETTING_OVERLAP_MS, overlap);
    st.setSetting(SETTING_USE_AA_FILTER, 1);
    st.setSetting(SETTING_AA_FILTER_LENGTH, aaLength);
    constexpr std::size_t kFrames = 4096;
    std::vector<float> buffer(kFrames * 2);
    std::vector<std::int16_t> out;
    out.reserve(static_cast<std::size_t>(static_cast<double>(in->size()) / tempo) + kFrames * 2);
    auto drain = [&] {
        while (const unsigned got = st.receiveSamples(buffer.data(), kFrames))
            for (std::size_t i = 0; i < got * 2; ++i) {
                const float v = std::clamp(buffer[i] * 32768.0f, -32768.0f, 32767.0f);
                out.push_back(static_cast<std::int16_t>(std::lrintf(v)));
            }
    };
    for (std::size_t at = 0; at < in->size(); at += kFrames * 2) {
        const std::size_t n = std::min(kFrames * 2, in->size() - at);
        for (std::size_t i = 0; i < n; ++i) buffer[i] = (*in)[at + i] / 32768.0f;
        st.putSamples(buffer.data(), static_cast<unsigned>(n / 2));
        drain();
    }
    st.flush();
    drain();
    std::ofstream file(outPath, std::ios::binary);
    auto put32 = [&](std::uint32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](std::uint16_t v) { file.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(out.size() * 2);
    file.write("RIFF", 4);
    put32(36 + bytes);
    file.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(2);
    put32(rate);
    put32(rate * 4);
    put16(4);
    put16(16);
    file.write("data", 4);
    put32(bytes);
    file.write(reinterpret_cast<const char*>(out.data()), bytes);
    if (!file) Fail("cannot write " + outPath);
    return 0;
}

// ---- time -------------------------------------------------------------------------------------

int Time(char** argv) {
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) Fail("cannot fork");
    if (pid == 0) {
        // The command's own output would mix with the figures: it goes to standard error.
        dup2(2, 1);
        execvp(argv[0], argv);
        std::fprintf(stderr, "bench_engine: cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    rusage u{};
    if (wait4(pid, &status, 0, &u) != pid) Fail("wait4 failed");
    const double wall = Seconds(Clock::now() - t0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail(std::string(argv[0]) + " failed");
    Print("wall_s", wall);
    Print("cpu_s", static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                       static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6);
    Print("rss_peak_mb", static_cast<double>(u.ru_maxrss) / 1024.0);
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: bench_engine render SOURCE DEST TEMPO on|off off|flat|shaped\n"
                 "       bench_engine play SECONDS DECKS SOURCE\n"
                 "       bench_engine latency SOURCE SINK on|off TRIALS\n"
                 "       bench_engine position SOURCE TEMPO on|off SECONDS [SINK]\n"
                 "       bench_engine rebuilds COUNT SOURCE...\n"
                 "       bench_engine setup SOURCE COUNT\n"
                 "       bench_engine time COMMAND [ARG...]\n"
                 "       bench_engine stretch IN OUT TEMPO SEQ SEEK OVERLAP AALEN\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string cmd = argv[1];
    if (cmd == "time") return argc >= 3 ? Time(argv + 2) : Usage();
    if (cmd == "stretch")
        return argc == 9 ? Stretch(argv[2], argv[3], std::strtof(argv[4], nullptr), std::atoi(argv[5]),
                                   std::atoi(argv[6]), std::atoi(argv[7]), std::atoi(argv[8]))
                         : Usage();
    CoInitialize(nullptr);
    int rc = 2;
    if (cmd == "render" && argc == 7 && (std::strcmp(argv[5], "on") == 0 || std::strcmp(argv[5], "off") == 0))
        rc = Render(argv[2], argv[3], std::strtof(argv[4], nullptr), std::strcmp(argv[5], "on") == 0, argv[6]);
    else if (cmd == "play" && argc == 5)
        rc = Play(std::strtod(argv[2], nullptr), std::atoi(argv[3]), argv[4]);
    else if (cmd == "latency" && argc == 6)
        rc = Latency(argv[2], argv[3], std::strcmp(argv[4], "on") == 0, std::max(1, std::atoi(argv[5])));
    else if (cmd == "position" && (argc == 6 || argc == 7))
        rc = Position(argv[2], std::strtof(argv[3], nullptr), std::strcmp(argv[4], "on") == 0,
                      std::strtod(argv[5], nullptr), argc == 7 ? argv[6] : "");
    else if (cmd == "rebuilds" && argc >= 4)
        rc = Rebuilds(std::max(10, std::atoi(argv[2])), std::vector<std::string>(argv + 3, argv + argc));
    else if (cmd == "setup" && argc == 4)
        rc = Setup(argv[2], std::max(1, std::atoi(argv[3])));
    CoUninitialize();
    return rc == 2 ? Usage() : rc;
}
