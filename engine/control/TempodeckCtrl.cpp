/*
 * Exposes the player to automation hosts: DispatchMap binds names and DISPIDs to the methods here,
 * which hand playback to the engine and device questions to the device list. Time-stretch settings
 * and the EQ and gain switches are also kept in members, so a host may set them before there is a
 * processing filter; SetupGraph then sends them on and reads the settings back. Rate, tempo and
 * pitch have no such copy and reach only a filter that already exists. Property setters mark the
 * control as modified, while the plain methods do not.
 */
#include "engine/control/TempodeckCtrl.h"

#include <deque>
#include <string>

#include "engine/control/TempodeckIds.h"
#include "engine/filters/SoundTouchFilter.h"
#include "engine/graph/DeviceList.h"
#include "engine/graph/PlaybackGraph.h"
#include "platform/base/MessageBox.h"
#include "platform/olectl/Dialog.h"

namespace {

constexpr UINT IDS_TEMPODECK = 1;
constexpr DWORD kControlVersion = 0x10000;  // major 1, minor 0
// The four bits are 0x400, 0x80, 0x10 and 0x1, together 0x491, the value the class factory
// registers. The two must agree, since a host may read the status from the registry without
// creating the control.
constexpr DWORD kMiscStatus =
    OLEMISC_INVISIBLEATRUNTIME | OLEMISC_INSIDEOUT | OLEMISC_CANTLINKINSIDE | OLEMISC_RECOMPOSEONRESIZE;

// The type library keeps help strings of at most 255 characters.
const char* HelpString(const char* text) {
    static std::deque<std::string> kept;  // a deque keeps earlier strings in place
    // Anything past the limit is dropped. The three time-stretch texts below are longer, so their
    // closing sentences do not reach the type library; what a reader must know belongs at the
    // start. Calls come only from the one-time building of the static map in DispatchMap, so each
    // text is stored once and no lock is needed.
    kept.emplace_back(std::string(text).substr(0, 255));
    return kept.back().c_str();
}

BSTR AllocString(const std::string& text) { return SysAllocStringFromUtf8(text.c_str()); }

}  // namespace

const CRuntimeClass CTempodeckCtrl::kRuntimeClass{"CTempodeckCtrl", &CreateOleControlObject<CTempodeckCtrl>};

// The engine and the device list exist from here until the destructor, which is why the other
// methods use both pointers without a null check.
CTempodeckCtrl::CTempodeckCtrl() {
    InitializeIIDs(&DIID__DTempodeck, &DIID__DTempodeckEvents);
    m_pEngine = std::make_unique<CPlaybackGraph>();
    m_pDevices = std::make_unique<CAudioRendererList>();
}

CTempodeckCtrl::~CTempodeckCtrl() {
    // The engine releases its graph, and with it the selected device's renderer, before the
    // device list goes.
    m_pEngine.reset();
    // Explicit resets hold this order whatever order the two members are declared in.
    m_pDevices.reset();
}

const CDispatchMap& CTempodeckCtrl::DispatchMap() {
    using C = CTempodeckCtrl;
    // Built on the first call and then kept. The VT_ codes list a method's argument types in order
    // and must match the member function's parameters. DISPIDs and names are a contract with
    // existing hosts: compiled clients store the numbers and scripts look up the names.
    // SetPosition and the Position property use separate functions, since only the property marks
    // the control as modified.
    static const CDispatchMap map(
        DIID__DTempodeck, "_DTempodeck", "Dispatch interface for Tempodeck Control",
        {
            DispMethod<&C::AboutBox>(TempodeckDispid::AboutBox, "AboutBox"),
            DispMethod<&C::SetSourceFilename, VT_BSTR>(TempodeckDispid::SetSourceFilename, "SetSourceFilename",
                                                       {"filename"}, "method SetSourceFilename"),
            DispMethod<&C::SetRateAbsolute, VT_R4>(
                TempodeckDispid::SetRateAbsolute, "SetRateAbsolute", {"new_rate"},
                "Sets new rate control value. Normal rate = 1.0, smaller values represent slower rate, larger "
                "faster rates."),
            DispMethod<&C::SetRateRelative, VT_R4>(TempodeckDispid::SetRateRelative, "SetRateRelative",
                                                   {"relative_rate"}, "method SetRateRelative"),
            DispMethod<&C::SetTempoAbsolute, VT_R4>(
                TempodeckDispid::SetTempoAbsolute, "SetTempoAbsolute", {"new_tempo"},
                "Sets new tempo control value. Normal tempo = 1.0, smaller values represent slower tempo, larger "
                "faster tempo."),
            DispMethod<&C::SetTempoRelative, VT_R4>(TempodeckDispid::SetTempoRelative, "SetTempoRelative",
                                                    {"relative_tempo"}, "method SetTempoRelative"),
            DispMethod<&C::SetPitchAbsolute, VT_R4>(
                TempodeckDispid::SetPitchAbsolute, "SetPitchAbsolute", {"new_pitch"},
                "Sets new pitch control value. Original pitch = 1.0, smaller values represent lower pitches, "
                "larger values higher pitch."),
            DispMethod<&C::SetPitchOctaves, VT_R4>(
                TempodeckDispid::SetPitchOctaves, "SetPitchOctaves", {"octaves_pitch"},
                "Sets pitch change in octaves compared to the original pitch. (-1.00 .. +1.00)"),
            DispMethod<&C::SetPitchSemitones, VT_R4>(
                TempodeckDispid::SetPitchSemitones, "SetPitchSemitones", {"semitones_pitch"},
                "Sets pitch change in semi-tones compared to the original pitch. (-12 .. +12)"),
            DispMethod<&C::Play>(TempodeckDispid::Play, "Play", {}, "method Play"),
            DispMethod<&C::Stop>(TempodeckDispid::Stop, "Stop", {}, "method Stop"),
            DispMethod<&C::GetDuration>(TempodeckDispid::GetDuration, "GetDuration", {}, "method GetDuration"),
            DispMethod<&C::GetPosition>(TempodeckDispid::GetPosition, "GetPosition", {}, "method GetPosition"),
            DispMethod<&C::PlayLoop, VT_BOOL, VT_I4, VT_I4>(TempodeckDispid::PlayLoop, "PlayLoop",
                                                            {"loop", "millStart", "millEnd"}, "method PlayLoop"),
            DispMethod<&C::SetPosition, VT_I4>(TempodeckDispid::SetPosition, "SetPosition", {"newPosition"},
                                               "method SetPosition"),
            DispMethod<&C::SetDestFilename, VT_BSTR>(TempodeckDispid::SetDestFilename, "SetDestFilename", {"filename"},
                                                     "method SetDestFilename"),
            DispMethod<&C::SetOutputMode, VT_I4>(TempodeckDispid::SetOutputMode, "SetOutputMode", {"mode"},
                                                 "method SetOutputMode"),
            DispMethod<&C::SetupGraph>(TempodeckDispid::SetupGraph, "SetupGraph", {}, "method SetupGraph"),
            DispProperty<&C::GetSourceFilenameProperty, &C::SetSourceFilenameProperty, VT_BSTR>(
                TempodeckDispid::SourceFilename, "SourceFilename", "property SourceFilename"),
            DispProperty<&C::GetDestFilenameProperty, &C::SetDestFilenameProperty, VT_BSTR>(
                TempodeckDispid::DestFilename, "DestFilename", "property DestFilename"),
            DispProperty<&C::GetSequenceMSLength, &C::SetSequenceMSLength, VT_I4>(
                TempodeckDispid::SequenceMSLength, "SequenceMSLength",
                HelpString("Time-stretch processing sequence length in milliseconds: the length of the pieces "
                           "into which the processor cuts the sound before joining them again at the new tempo. "
                           "Longer pieces mean fewer joins and tend to suit slowing the tempo down; shorter "
                           "pieces tend to suit speeding it up. 0 lets the processor choose a length from the "
                           "tempo. The default is 82 ms.")),
            DispProperty<&C::GetSeekwindowMSLength, &C::SetSeekwindowMSLength, VT_I4>(
                TempodeckDispid::SeekwindowMSLength, "SeekwindowMSLength",
                HelpString("Time-stretch seek window length in milliseconds: how far around each join the "
                           "processor searches for the position where two pieces overlap best. A wider window "
                           "finds better joins for sound with a strong beat at the cost of more computation; a "
                           "narrower one is cheaper but may sound rougher. 0 lets the processor choose. The "
                           "default is 28 ms.")),
            DispProperty<&C::GetOverlapMSLength, &C::SetOverlapMSLength, VT_I4>(
                TempodeckDispid::OverlapMSLength, "OverlapMSLength",
                HelpString("Time-stretch overlap length in milliseconds: how long two neighbouring pieces are "
                           "cross-faded into each other where they are joined. A longer overlap makes the joins "
                           "smoother but blurs sharp attacks; a shorter one keeps attacks crisp but may let the "
                           "joins be heard as clicks or flutter. The default is 12 ms, which suits most music.")),
            DispProperty<&C::GetAntiAliasFilter, &C::SetAntiAliasFilter, VT_BOOL>(
                TempodeckDispid::AntiAliasFilter, "AntiAliasFilter",
                "Enable/disable anti-alias filter in pitch transposer."),
            DispProperty<&C::GetAntiAliasFilterLength, &C::SetAntiAliasFilterLength, VT_I4>(
                TempodeckDispid::AntiAliasFilterLength, "AntiAliasFilterLength",
                "Pitch transposer anti-alias filter length (8 .. 128 taps, default = 32)"),
            DispMethod<&C::GetState>(TempodeckDispid::GetState, "GetState", {},
                                     "Get the state of the graph. 0 = Stopped, 1 = Paused, 2 = Playing"),
            DispReadOnlyProperty<&C::GetPlaybackSoundDeviceCount, VT_I4>(TempodeckDispid::PlaybackSoundDeviceCount,
                                                                         "PlaybackSoundDeviceCount",
                                                                         "property PlaybackSoundDeviceCount"),
            DispProperty<&C::GetSelectedPlaybackSoundDeviceId, &C::SetSelectedPlaybackSoundDeviceId, VT_I4>(
                TempodeckDispid::SelectedPlaybackSoundDeviceId, "SelectedPlaybackSoundDeviceId",
                "property SelectedPlaybackSoundDeviceId"),
            DispMethod<&C::GetPlaybackSoundDeviceName, VT_I4>(TempodeckDispid::GetPlaybackSoundDeviceName,
                                                              "GetPlaybackSoundDeviceName", {"index"},
                                                              "method GetPlaybackSoundDeviceName"),
            DispProperty<&C::GetPosition, &C::SetPositionProperty, VT_I4>(TempodeckDispid::Position, "Position",
                                                                          "property Position"),
            DispReadOnlyProperty<&C::GetDuration, VT_I4>(TempodeckDispid::Duration, "Duration", "property Duration"),
            DispProperty<&C::GetGain, &C::SetGain, VT_R4>(TempodeckDispid::Gain, "Gain", "property Gain"),
            DispReadOnlyProperty<&C::GetStreamLevel, VT_R8>(TempodeckDispid::StreamLevel, "StreamLevel",
                                                            "Get the value of the last processed audio sample"),
            DispMethod<&C::SetEQBandLevel, VT_I4, VT_I4>(
                TempodeckDispid::SetEQBandLevel, "SetEQBandLevel", {"band", "value"},
                "Set the EQ Band Level. There are 17 bands with a range of 0-40 (20 is default)"),
            DispMethod<&C::GetEQBandLevel, VT_I4>(
                TempodeckDispid::GetEQBandLevel, "GetEQBandLevel", {"band"},
                "Get the EQ Band Level. Bands Ranges are 65, 92, 130, 184, 261, 369, 523, 739, 1046, 1479, 2093, "
                "2959, 4186, 5919, 8372, 11839, 16744 Hz."),
            DispProperty<&C::GetEnableEQ, &C::SetEnableEQ, VT_BOOL>(TempodeckDispid::EnableEQ, "EnableEQ",
                                                                    "property EnableEQ"),
            DispProperty<&C::GetEnableGain, &C::SetEnableGain, VT_BOOL>(TempodeckDispid::EnableGain, "EnableGain",
                                                                        "property EnableGain"),
        });
    return map;
}

const TypeLibDesc& TempodeckTypeLib() {
    // The member list is empty: no events are declared. The object is static because the library
    // description below takes its address.
    static const InterfaceDesc events{
        DIID__DTempodeckEvents, "_DTempodeckEvents", "Event interface for Tempodeck Control", {}};
    // The dispatch interface is described by the same map that binds the methods, so a change to
    // an entry there shows up in the type library too.
    static const TypeLibDesc lib{
        LIBID_TempodeckLib,
        "TempodeckLib",
        "Tempodeck ActiveX Control module",
        kTempodeckLibMajor,
        kTempodeckLibMinor,
        0x0409,
        {&CTempodeckCtrl::DispatchMap().Desc(), &events},
        {{CLSID_Tempodeck, "Tempodeck", "Tempodeck Control", &CTempodeckCtrl::DispatchMap().Desc(), &events,
          static_cast<WORD>(TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL)}}};
    return lib;
}

// --- Framework operations ------------------------------------------------------------------

HRESULT CTempodeckCtrl::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_Tempodeck;
    return S_OK;
}

HRESULT CTempodeckCtrl::GetTypeLib(LCID lcid, ITypeLib** lib) {
    // Finds the library through the registry, so it fails until the module has been registered,
    // and the version asked for has to match the one TempodeckTypeLib describes.
    return LoadRegTypeLib(LIBID_TempodeckLib, kTempodeckLibMajor, kTempodeckLibMinor, lcid, lib);
}

void CTempodeckCtrl::DoPropExchange(CPropExchange* px) {
    // The version goes first, because the data is read back in the order it was written and what
    // follows may depend on it. Beyond that, only the base class's own properties are exchanged
    // here.
    ExchangeVersion(px, kControlVersion);
    COleControl::DoPropExchange(px);
}

void CTempodeckCtrl::OnDraw(CDC* dc, const RECT& bounds, const RECT&) {
    dc->FillRect(bounds, RGB(255, 255, 255));
    dc->Ellipse(bounds);
}

DWORD CTempodeckCtrl::GetControlFlags() { return COleControl::GetControlFlags() | windowlessActivate; }

DWORD CTempodeckCtrl::GetMiscStatus() { return kMiscStatus; }

UINT CTempodeckCtrl::GetUserTypeNameID() { return IDS_TEMPODECK; }

// --- Methods -------------------------------------------------------------------------------

void CTempodeckCtrl::AboutBox() {
    CDialog about(DialogTemplate{"About Tempodeck Control",
                                 260,
                                 55,
                                 "MS Sans Serif",
                                 8,
                                 {
                                     {DialogItem::Kind::Icon, -1, "", 10, 10, 20, 20},
                                     {DialogItem::Kind::Text, -1, "Tempodeck Control, Version 1.0", 40, 10, 170, 8},
                                     {DialogItem::Kind::DefaultButton, IDOK, "OK", 201, 7, 50, 14},
                                 }});
    // Modal: the host's call does not return until the box is closed.
    about.DoModal();
}

LONG CTempodeckCtrl::SetSourceFilename(LPCSTR filename) {
    // Null counts as an empty name. The member is set first because the engine receives a pointer
    // to its characters, and the property getter reads the same member. The constant 0 returned
    // says only that the name was passed on, not that such a file exists.
    m_SourceFilename = filename ? filename : "";
    m_pEngine->SetSourceName(m_SourceFilename.c_str());
    return 0;
}

LONG CTempodeckCtrl::SetDestFilename(LPCSTR filename) {
    m_DestFilename = filename ? filename : "";
    m_pEngine->SetDestName(m_DestFilename.c_str());
    return 0;
}

void CTempodeckCtrl::SetRateAbsolute(float rate) {
    // Without a filter the value is dropped: nothing here stores it and SetupGraph does not send
    // it. The same holds for the other rate, tempo and pitch methods, so a host calls them once
    // SetupGraph has produced a filter.
    if (CSoundTouchFilter* filter = m_pEngine->GetSoundTouchFilter()) filter->SetRate(rate);
}

void CTempodeckCtrl::SetRateRelative(float relativeRate) {
    // SoundTouch counts a change in percent of the original: +10 stands for a rate of 1.1 and -50
    // for 0.5.
    if (CSoundTouchFilter* filter = m_pEngine->GetSoundTouchFilter()) filter->SetRateChange(relativeRate);
}

void CTempodeckCtrl::SetTempoAbsolute(float tempo) {
    if (CSoundTouchFilter* filter = m_pEngine->GetSoundTouchFilter()) filter->SetTempo(tempo);
}

void CTempodeckCtrl::SetTempoRelative(float relativeTempo) {
    if (CSoundTouchFilter* filter = m_pEngine->GetSoundTouchFilter()) filter->SetTempoChange(relativeTempo);
}

void CTempodeckCtrl::SetPitchAbsolute(float pitch) {
    if (CSoundTouchFilter* filter = m_pEngine->GetSoundTouchFilter()) filter->SetPitch(pitch);
}

void CTempodeckCtrl::SetPitchOctaves(float octaves) {
    if (CSoundTouchFilter* filter = m_pEngine->GetSoundTouchFilter()) filter->SetPitchOctaves(octaves);
}

void CTempodeckCtrl::SetPitchSemitones(float semitones) {
    // Twelve semitones make an octave, which doubles the pitch: +12 equals SetPitchOctaves(1) or
    // SetPitchAbsolute(2.0), and +1 is a factor of about 1.06.
    if (CSoundTouchFilter* filter = m_pEngine->GetSoundTouchFilter()) filter->SetPitchSemiTones(semitones);
}

LONG CTempodeckCtrl::Play() { return m_pEngine->Play(); }

LONG CTempodeckCtrl::Stop() { return m_pEngine->Stop(); }

LONG CTempodeckCtrl::GetDuration() { return m_pEngine->GetDurationMs(); }

LONG CTempodeckCtrl::GetPosition() { return m_pEngine->GetPositionMs(); }

LONG CTempodeckCtrl::PlayLoop(LONG loop, LONG millStart, LONG millEnd) {
    // VARIANT_TRUE is -1, not 1, so the test takes any nonzero value as on. The times go over as
    // given, and the constant 0 returned says nothing about whether the range fits the track.
    m_pEngine->SetLoopRange(loop != 0, millStart, millEnd);
    return 0;
}

// Returns the seek's result, which the Position property has no way to report.
LONG CTempodeckCtrl::SetPosition(LONG newPosition) { return m_pEngine->SeekTo(newPosition); }

LONG CTempodeckCtrl::SetOutputMode(LONG mode) { return m_pEngine->SetOutputMode(mode); }

LONG CTempodeckCtrl::SetupGraph() {
    // The switches go to the engine before it builds, even if the host set neither property: the
    // members' starting values have not been sent until now.
    m_pEngine->EnableEqFilter(m_EnableEQ != 0);
    m_pEngine->EnableGainFilter(m_EnableGain != 0);
    // Kept and returned at the end. A failed build does not skip the settings; what decides is
    // whether there is a filter, and a setting that fails does not change the result.
    HRESULT result = m_pEngine->BuildGraph();
    if (CSoundTouchFilter* filter = m_pEngine->GetSoundTouchFilter()) {
        // All five are written before any is read back, so the values read reflect the complete
        // set.
        filter->SetSetting(SETTING_USE_AA_FILTER, m_AntiAliasFilter);
        filter->SetSetting(SETTING_AA_FILTER_LENGTH, m_AntiAliasFilterLength);
        filter->SetSetting(SETTING_SEQUENCE_MS, m_SequenceMSLength);
        filter->SetSetting(SETTING_SEEKWINDOW_MS, m_SeekwindowMSLength);
        filter->SetSetting(SETTING_OVERLAP_MS, m_OverlapMSLength);
        // The properties show what the processor really uses.
        int value = 0;
        // A member changes only if its read succeeds, so a failed read leaves the requested number
        // in place and the shared variable cannot carry one setting's value into another. If the
        // filter stored a length of 33 as 32, m_AntiAliasFilterLength would go from 33 to 32.
        // Writing the members directly, not through the setters, avoids a second push and leaves
        // the modified flag alone.
        if (SUCCEEDED(filter->GetSetting(SETTING_USE_AA_FILTER, &value))) m_AntiAliasFilter = value;
        if (SUCCEEDED(filter->GetSetting(SETTING_AA_FILTER_LENGTH, &value))) m_AntiAliasFilterLength = value;
        if (SUCCEEDED(filter->GetSetting(SETTING_SEQUENCE_MS, &value))) m_SequenceMSLength = value;
        if (SUCCEEDED(filter->GetSetting(SETTING_SEEKWINDOW_MS, &value))) m_SeekwindowMSLength = value;
        if (SUCCEEDED(filter->GetSetting(SETTING_OVERLAP_MS, &value))) m_OverlapMSLength = value;
    }
    return result;
}

LONG CTempodeckCtrl::GetState() { return m_pEngine->QueryGraphState(); }

BSTR CTempodeckCtrl::GetPlaybackSoundDeviceName(LONG index) { return AllocString(m_pDevices->GetName(index)); }

// This class keeps no copy of the band levels; GetEQBandLevel asks the engine for them.
void CTempodeckCtrl::SetEQBandLevel(LONG band, LONG value) { m_pEngine->SetEqBandLevel(band, value); }

LONG CTempodeckCtrl::GetEQBandLevel(LONG band) { return m_pEngine->GetEqBandLevel(band); }

// --- Properties ----------------------------------------------------------------------------

BSTR CTempodeckCtrl::GetSourceFilenameProperty() { return AllocString(m_SourceFilename); }

void CTempodeckCtrl::SetSourceFilenameProperty(LPCSTR value) {
    SetSourceFilename(value);
    SetModifiedFlag();
}

BSTR CTempodeckCtrl::GetDestFilenameProperty() { return AllocString(m_DestFilename); }

void CTempodeckCtrl::SetDestFilenameProperty(LPCSTR value) {
    SetDestFilename(value);
    SetModifiedFlag();
}

// Callers store the value in their member first. With no filter yet, that copy is what SetupGraph
// sends later: SequenceMSLength = 40 sets the member to 40, finds no filter here, and goes out
// after the build. With a filter the value is sent at once but not read back, so until the next
// SetupGraph the member holds the number asked for, even if the processor uses another.
void CTempodeckCtrl::PushSetting(int id, LONG value) {
    if (CSoundTouchFilter* filter = m_pEngine->GetSoundTouchFilter()) filter->SetSetting(id, value);
    SetModifiedFlag();
}

void CTempodeckCtrl::SetSequenceMSLength(LONG value) {
    m_SequenceMSLength = value;
    PushSetting(SETTING_SEQUENCE_MS, value);
}

void CTempodeckCtrl::SetSeekwindowMSLength(LONG value) {
    m_SeekwindowMSLength = value;
    PushSetting(SETTING_SEEKWINDOW_MS, value);
}

void CTempodeckCtrl::SetOverlapMSLength(LONG value) {
    m_OverlapMSLength = value;
    PushSetting(SETTING_OVERLAP_MS, value);
}

void CTempodeckCtrl::SetAntiAliasFilter(LONG value) {
    m_AntiAliasFilter = value;
    PushSetting(SETTING_USE_AA_FILTER, value);
}

void CTempodeckCtrl::SetAntiAliasFilterLength(LONG value) {
    m_AntiAliasFilterLength = value;
    PushSetting(SETTING_AA_FILTER_LENGTH, value);
}

LONG CTempodeckCtrl::GetPlaybackSoundDeviceCount() { return m_pDevices->GetCount(); }

void CTempodeckCtrl::SetSelectedPlaybackSoundDeviceId(LONG value) {
    m_SelectedPlaybackSoundDeviceId = value;
    // The engine gets the list's entry, not the number, so the list must outlive the engine's
    // graph; the destructor's order serves this.
    m_pEngine->SelectDevice(m_pDevices->GetEntry(value));
    SetModifiedFlag();
}

void CTempodeckCtrl::SetPositionProperty(LONG value) {
    // A property put has no return value, so the seek's result is dropped; SetPosition returns it.
    m_pEngine->SeekTo(value);
    SetModifiedFlag();
}

float CTempodeckCtrl::GetGain() { return m_pEngine->GetGain(); }

void CTempodeckCtrl::SetGain(float value) {
    // The engine holds the gain, with no copy here, and GetGain asks it back. EnableGain is a
    // separate switch with its own member.
    m_pEngine->SetGain(value);
    SetModifiedFlag();
}

double CTempodeckCtrl::GetStreamLevel() { return m_pEngine->GetStreamLevel(); }

void CTempodeckCtrl::SetEnableEQ(LONG value) {
    m_EnableEQ = value;
    // The engine is told at once, and SetupGraph repeats it from the member before each build. The
    // member keeps the raw number, so the test against 0 is needed in both places.
    m_pEngine->EnableEqFilter(value != 0);
    SetModifiedFlag();
}

void CTempodeckCtrl::SetEnableGain(LONG value) {
    m_EnableGain = value;
    m_pEngine->EnableGainFilter(value != 0);
    SetModifiedFlag();
}
