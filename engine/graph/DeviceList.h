#pragma once
// The playback devices (audio renderers) of the system, listed once when a control is made.
// A device's renderer filter is bound on first use and cached. Used on the host's thread only;
// no lock.
#include <string>
#include <vector>

#include "platform/filtergraph/Interfaces.h"

class CDeviceEntry {
  public:
    // Takes over one reference to `moniker`.
    CDeviceEntry(std::string name, IMoniker* moniker);
    CDeviceEntry(const CDeviceEntry& other);
    CDeviceEntry& operator=(const CDeviceEntry& other);
    ~CDeviceEntry();

    // The renderer, bound through the moniker on first use and cached; null when binding
    // fails (nothing is cached, the next call tries again). With `addRef` the caller gets a
    // reference of its own.
    IBaseFilter* GetFilter(bool addRef);
    const std::string& Name() const { return m_name; }

  private:
    std::string m_name;               // the friendly name, narrow
    IMoniker* m_moniker = nullptr;    // one reference
    IBaseFilter* m_filter = nullptr;  // one reference once bound
};

class CDeviceList {
  public:
    virtual ~CDeviceList() = default;

    // Entry `index`'s renderer without a reference for the caller; null out of range or when
    // it cannot be bound.
    virtual IBaseFilter* GetFilter(int index);
    // Enumerates again; nothing in the library calls it.
    virtual HRESULT Refresh() = 0;
    virtual std::vector<CDeviceEntry>& GetEntries() = 0;

    int GetCount();
    // Null when `index` is negative or not less than the count.
    CDeviceEntry* GetEntry(int index);
    // "" when there is no such entry.
    std::string GetName(int index);
};

// The devices of the audio renderer category, in enumeration order. An empty category shows
// the message box "There were no audio capture devices detected on this system." (through the
// message-box sink, so it never blocks a headless run).
class CAudioRendererList : public CDeviceList {
  public:
    CAudioRendererList();
    ~CAudioRendererList() override;

    // Lists the category anew: E_FAIL (and the message box) for an empty category, an
    // enumeration failure as it came. Entries handed out before are gone afterwards.
    HRESULT Refresh() override;
    std::vector<CDeviceEntry>& GetEntries() override { return m_entries; }

  private:
    std::vector<CDeviceEntry> m_entries;
};
