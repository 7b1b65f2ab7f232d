#pragma once
// CTempodeckCtrl: the library's one control class, invisible at run time and
// apartment-threaded. It holds the properties of its dispatch interface _DTempodeck and
// forwards every call: graph building, transport, position, gain and equaliser calls to its
// playback engine, device calls to its device list, and tempo, rate, pitch and the processing
// settings to the SoundTouch filter of the engine's current graph (nothing happens when there
// is none). Every call arrives on the host's thread; the control takes no lock of its own.
#include <memory>
#include <string>

#include "platform/olectl/OleControl.h"
#include "platform/olectl/OleControlModule.h"

class CPlaybackGraph;
class CDeviceList;

class CTempodeckCtrl : public COleControl {
  public:
    CTempodeckCtrl();
    ~CTempodeckCtrl() override;

    static const CRuntimeClass kRuntimeClass;
    // _DTempodeck, in dispatch-map order.
    static const CDispatchMap& DispatchMap();

    // Framework operations.
    const CDispatchMap& GetDispatchMap() const override { return DispatchMap(); }
    HRESULT GetClassID(CLSID* clsid) override;
    // TempodeckLib 1.0 as registered.
    HRESULT GetTypeLib(LCID lcid, ITypeLib** lib) override;
    // The control's version 1.0, then the base's exchange.
    void DoPropExchange(CPropExchange* px) override;
    // A white fill and an ellipse inscribed in the bounds.
    void OnDraw(CDC* dc, const RECT& bounds, const RECT& invalid) override;
    DWORD GetControlFlags() override;
    DWORD GetMiscStatus() override;
    UINT GetUserTypeNameID() override;

    // _DTempodeck methods.
    void AboutBox();
    LONG SetSourceFilename(LPCSTR filename);
    void SetRateAbsolute(float rate);
    void SetRateRelative(float relativeRate);
    void SetTempoAbsolute(float tempo);
    void SetTempoRelative(float relativeTempo);
    void SetPitchAbsolute(float pitch);
    void SetPitchOctaves(float octaves);
    void SetPitchSemitones(float semitones);
    LONG Play();
    LONG Stop();
    LONG GetDuration();
    LONG GetPosition();
    LONG PlayLoop(LONG loop, LONG millStart, LONG millEnd);
    LONG SetPosition(LONG newPosition);
    LONG SetDestFilename(LPCSTR filename);
    LONG SetOutputMode(LONG mode);
    LONG SetupGraph();
    LONG GetState();
    BSTR GetPlaybackSoundDeviceName(LONG index);
    void SetEQBandLevel(LONG band, LONG value);
    LONG GetEQBandLevel(LONG band);

    // _DTempodeck properties. The puts mark the control modified.
    BSTR GetSourceFilenameProperty();
    void SetSourceFilenameProperty(LPCSTR value);
    BSTR GetDestFilenameProperty();
    void SetDestFilenameProperty(LPCSTR value);
    LONG GetSequenceMSLength() { return m_SequenceMSLength; }
    void SetSequenceMSLength(LONG value);
    LONG GetSeekwindowMSLength() { return m_SeekwindowMSLength; }
    void SetSeekwindowMSLength(LONG value);
    LONG GetOverlapMSLength() { return m_OverlapMSLength; }
    void SetOverlapMSLength(LONG value);
    LONG GetAntiAliasFilter() { return m_AntiAliasFilter; }
    void SetAntiAliasFilter(LONG value);
    LONG GetAntiAliasFilterLength() { return m_AntiAliasFilterLength; }
    void SetAntiAliasFilterLength(LONG value);
    LONG GetPlaybackSoundDeviceCount();
    LONG GetSelectedPlaybackSoundDeviceId() { return m_SelectedPlaybackSoundDeviceId; }
    void SetSelectedPlaybackSoundDeviceId(LONG value);
    void SetPositionProperty(LONG value);
    float GetGain();
    void SetGain(float value);
    double GetStreamLevel();
    LONG GetEnableEQ() { return m_EnableEQ; }
    void SetEnableEQ(LONG value);
    LONG GetEnableGain() { return m_EnableGain; }
    void SetEnableGain(LONG value);

    CPlaybackGraph& Engine() { return *m_pEngine; }

  private:
    // Runs `id` with `value` on the current SoundTouch filter, when there is one.
    void PushSetting(int id, LONG value);

    std::unique_ptr<CPlaybackGraph> m_pEngine;
    std::unique_ptr<CDeviceList> m_pDevices;
    std::string m_SourceFilename;
    std::string m_DestFilename;
    LONG m_SequenceMSLength = 82;
    LONG m_SeekwindowMSLength = 28;
    LONG m_OverlapMSLength = 12;
    LONG m_AntiAliasFilter = TRUE;
    LONG m_AntiAliasFilterLength = 32;
    LONG m_SelectedPlaybackSoundDeviceId = 0;
    LONG m_EnableEQ = TRUE;
    LONG m_EnableGain = TRUE;
};

// The type library TempodeckLib: _DTempodeck, _DTempodeckEvents and the class Tempodeck.
const TypeLibDesc& TempodeckTypeLib();
