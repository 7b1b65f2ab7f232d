#pragma once
// A disc in memory behind the CD-ROM layer's opener seam: a table of contents built from track
// addresses, sectors whose bytes are a formula of (sector, offset), optional raw CD-Text, and
// faults to inject. Counts the devices opened and still open.
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cdrom/CdRom.h"

inline BYTE DiscByte(LONG lba, LONG k) { return static_cast<BYTE>(lba * 31 + k * 7 + (k >> 8) * 3 + 1); }

struct FakeTrack {
    BYTE control;
    LONG lba;
};

// The table of a disc whose tracks start at `tracks` (numbered from `first`) and whose lead-out
// is at `leadOut`.
inline CDROM_TOC MakeToc(int first, const std::vector<FakeTrack>& tracks, LONG leadOut) {
    CDROM_TOC toc{};
    int length = 2 + 8 * static_cast<int>(tracks.size() + 1);
    toc.Length[0] = static_cast<BYTE>(length >> 8);
    toc.Length[1] = static_cast<BYTE>(length);
    toc.FirstTrack = static_cast<BYTE>(first);
    toc.LastTrack = static_cast<BYTE>(first + static_cast<int>(tracks.size()) - 1);
    auto fill = [](TRACK_DATA& e, int number, BYTE control, LONG lba) {
        LONG a = lba + 150;
        e.Control = control & 0xF;
        e.Adr = 1;
        e.TrackNumber = static_cast<BYTE>(number);
        e.Address[1] = static_cast<BYTE>(a / 4500);
        e.Address[2] = static_cast<BYTE>(a / 75 % 60);
        e.Address[3] = static_cast<BYTE>(a % 75);
    };
    for (std::size_t i = 0; i < tracks.size(); ++i)
        fill(toc.TrackData[i], first + static_cast<int>(i), tracks[i].control, tracks[i].lba);
    fill(toc.TrackData[tracks.size()], CDROM_LEADOUT_TRACK, 0, leadOut);
    return toc;
}

// A raw CD-Text answer of the given 18-byte packs (check codes left 0: the reader does not test them).
inline std::vector<BYTE> CdTextAnswer(const std::vector<std::vector<BYTE>>& packs) {
    std::vector<BYTE> answer(4, 0);
    for (const auto& p : packs) {
        std::vector<BYTE> pack(18, 0);
        std::memcpy(pack.data(), p.data(), std::min<std::size_t>(p.size(), 16));
        answer.insert(answer.end(), pack.begin(), pack.end());
    }
    std::size_t length = answer.size() - 2;
    answer[0] = static_cast<BYTE>(length >> 8);
    answer[1] = static_cast<BYTE>(length);
    return answer;
}

// A pack: type, track, position/flags and up to 12 text bytes.
inline std::vector<BYTE> Pack(BYTE type, BYTE track, BYTE flags, const std::string& text) {
    std::vector<BYTE> p = {type, track, 0, flags};
    for (std::size_t i = 0; i < 12; ++i) p.push_back(i < text.size() ? static_cast<BYTE>(text[i]) : 0);
    return p;
}

struct FakeDisc {
    CDROM_TOC toc{};
    HRESULT openResult = S_OK;
    HRESULT tocResult = S_OK;
    bool hasCdText = false;
    std::vector<BYTE> cdText;
    // The second CD-Text call reports at most this many bytes (it still copies them all).
    DWORD cdTextReported = 0xFFFFFFFF;
    // The first CD-Text call reports this many bytes (2 when not set).
    DWORD cdTextHeadReported = 2;
    // Failures still to come for a sector; -1 for every read.
    std::map<LONG, int> failures;
    // A read of this sector waits until the latch opens.
    LONG blockAt = -1;

    std::mutex mutex;  // guards the counters and the latch
    std::condition_variable changed;
    bool latched = false;
    bool blockedInRead = false;
    bool destroyedDuringRead = false;
    int opened = 0;
    int live = 0;
    int sectorReads = 0;
    std::vector<std::string> names;

    void OpenLatch() {
        std::lock_guard<std::mutex> lock(mutex);
        latched = false;
        changed.notify_all();
    }
    bool WaitUntilBlocked() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return blockedInRead; });
    }
    int Live() {
        std::lock_guard<std::mutex> lock(mutex);
        return live;
    }
};

class FakeDevice : public CdRomDevice {
  public:
    explicit FakeDevice(FakeDisc* disc) : m_disc(disc) {}
    ~FakeDevice() override {
        std::lock_guard<std::mutex> lock(m_disc->mutex);
        if (m_reading) m_disc->destroyedDuringRead = true;
        --m_disc->live;
    }
    HRESULT ReadToc(CDROM_TOC* toc) override {
        if (FAILED(m_disc->tocResult)) return m_disc->tocResult;
        *toc = m_disc->toc;
        return S_OK;
    }
    HRESULT ReadCdText(BYTE* answer, DWORD size, DWORD* returned) override {
        if (!m_disc->hasCdText) return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
        DWORD n = std::min<DWORD>(size, static_cast<DWORD>(m_disc->cdText.size()));
        std::memcpy(answer, m_disc->cdText.data(), n);
        *returned = size == 2 ? std::min(n, m_disc->cdTextHeadReported) : std::min(n, m_disc->cdTextReported);
        return S_OK;
    }
    HRESULT ReadAudioSector(LONG lba, BYTE* sector) override {
        std::unique_lock<std::mutex> lock(m_disc->mutex);
        ++m_disc->sectorReads;
        if (lba == m_disc->blockAt) {
            m_reading = true;
            m_disc->blockedInRead = true;
            m_disc->changed.notify_all();
            m_disc->changed.wait(lock, [&] { return !m_disc->latched; });
            m_reading = false;
        }
        auto it = m_disc->failures.find(lba);
        if (it != m_disc->failures.end() && it->second != 0) {
            if (it->second > 0) --it->second;
            std::memset(sector, 0x5A, kCdRawSectorSize);  // a failing device may leave anything
            return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
        }
        for (LONG k = 0; k < static_cast<LONG>(kCdRawSectorSize); ++k) sector[k] = DiscByte(lba, k);
        return S_OK;
    }

  private:
    FakeDisc* m_disc;
    bool m_reading = false;
};

// Installs the fake disc for every drive letter while it lives.
class FakeDiscInstalled {
  public:
    explicit FakeDiscInstalled(FakeDisc* disc) {
        SetCdRomOpener([disc](std::string_view name, std::unique_ptr<CdRomDevice>* device) {
            std::lock_guard<std::mutex> lock(disc->mutex);
            disc->names.emplace_back(name);
            if (FAILED(disc->openResult)) return disc->openResult;
            ++disc->opened;
            ++disc->live;
            *device = std::make_unique<FakeDevice>(disc);
            return S_OK;
        });
    }
    ~FakeDiscInstalled() { SetCdRomOpener(nullptr); }
    FakeDiscInstalled(const FakeDiscInstalled&) = delete;
    FakeDiscInstalled& operator=(const FakeDiscInstalled&) = delete;
};
