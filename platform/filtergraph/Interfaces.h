#pragma once
// The media framework's interfaces and plain types: pins, filters, allocators, samples, the
// graph's control, event and seeking interfaces, pull reading and file sinks and sources.
// Times are REFERENCE_TIME, 100-nanosecond units, unless a comment says otherwise.
#include "platform/com/Automation.h"
#include "platform/com/Moniker.h"
#include "platform/com/Unknown.h"

using WCHAR = char16_t;

// --- identifiers ---------------------------------------------------------------------------
inline constexpr GUID IID_IPin{0xAAF300D6, 0xCE81, 0x4529, {0xA1, 0x67, 0xF8, 0x63, 0x03, 0x4E, 0x0E, 0x2E}};
inline constexpr GUID IID_IBaseFilter{0xFAEA633E, 0x9A42, 0x45AF, {0xB6, 0x81, 0x51, 0x4F, 0xF8, 0x78, 0x50, 0x8B}};
inline constexpr GUID IID_IEnumPins{0xF597E9AA, 0xEA77, 0x4791, {0x9F, 0xE8, 0x17, 0x85, 0xCC, 0x0E, 0x0B, 0x81}};
inline constexpr GUID IID_IEnumFilters{0x06784C96, 0x240C, 0x409A, {0x9C, 0xDF, 0xA5, 0x4B, 0xCA, 0xA6, 0x14, 0x76}};
inline constexpr GUID IID_IEnumMediaTypes{0x8378676C, 0xF2CA, 0x4D88, {0xA9, 0x26, 0xB0, 0x42, 0xC4, 0xA3, 0xEA, 0xAE}};
inline constexpr GUID IID_IMemInputPin{0xE4854265, 0xE844, 0x4859, {0xAA, 0xCB, 0x21, 0xF5, 0xF3, 0xDC, 0xA0, 0x56}};
inline constexpr GUID IID_IMemAllocator{0xB6005681, 0x92C8, 0x4500, {0xBD, 0x69, 0xA8, 0x64, 0x08, 0x3F, 0x66, 0x13}};
inline constexpr GUID IID_IMediaSample{0x83915603, 0x57C4, 0x47D1, {0x99, 0x4B, 0x50, 0x35, 0x30, 0xC7, 0x51, 0x48}};
inline constexpr GUID IID_IReferenceClock{0x96480E7E, 0xA7A6, 0x48A4, {0x89, 0xD9, 0xD4, 0x05, 0xA9, 0xB6, 0xB4, 0x61}};
inline constexpr GUID IID_IMediaFilter{0x438BCCC5, 0x31D9, 0x4089, {0x8C, 0x08, 0xEC, 0xAB, 0x3E, 0x80, 0x57, 0x8A}};
inline constexpr GUID IID_IPersist{0xBCE7392D, 0xF002, 0x4F03, {0xA9, 0x04, 0x25, 0x21, 0xF5, 0x6B, 0x42, 0xB6}};
inline constexpr GUID IID_IFilterGraph{0x642B6035, 0x38B4, 0x416A, {0xB9, 0xBD, 0xA7, 0x33, 0xCE, 0x72, 0x73, 0x22}};
inline constexpr GUID IID_IGraphBuilder{0x0159B67B, 0x6DB9, 0x42D4, {0xAF, 0xCD, 0xDD, 0xC6, 0x4E, 0x8E, 0x26, 0x2C}};
inline constexpr GUID IID_IMediaControl{0x20532CCE, 0x3EF5, 0x4124, {0xB7, 0xBA, 0x82, 0xBF, 0x91, 0x47, 0x28, 0x04}};
inline constexpr GUID IID_IMediaEvent{0x2FA7C0AA, 0xD37C, 0x43D2, {0x8F, 0x51, 0xAB, 0xE7, 0x3C, 0x2C, 0x89, 0xEE}};
inline constexpr GUID IID_IMediaEventEx{0xA11C3426, 0x810F, 0x40D6, {0x82, 0xEA, 0xD8, 0x00, 0xB0, 0x5C, 0x21, 0xBA}};
inline constexpr GUID IID_IMediaEventSink{0x40F7AD93, 0x0A5D, 0x4015, {0xB5, 0x49, 0x37, 0xFE, 0xD8, 0x97, 0x15, 0x71}};
inline constexpr GUID IID_IMediaSeeking{0x0F43929C, 0x21CD, 0x4226, {0xAB, 0x28, 0x1C, 0x39, 0x43, 0x0A, 0xD5, 0x41}};
inline constexpr GUID IID_IAsyncReader{0x53520457, 0x5443, 0x440C, {0x84, 0x54, 0xAF, 0x9A, 0x32, 0x05, 0xEC, 0x49}};
inline constexpr GUID IID_IFileSinkFilter{0x2FC8C7A9, 0x3A09, 0x4117, {0x89, 0x24, 0x49, 0x1D, 0x81, 0x97, 0x3F, 0xDA}};
inline constexpr GUID IID_IFileSinkFilter2{
    0x29F966CB, 0x1640, 0x49ED, {0xB0, 0x31, 0x77, 0x8A, 0x20, 0x9C, 0x26, 0xC6}};
inline constexpr GUID IID_IFileSourceFilter{
    0x74159E51, 0x0EA4, 0x4A13, {0x98, 0xA6, 0x60, 0xA3, 0x82, 0xC2, 0x26, 0x5F}};
inline constexpr GUID IID_IAMFilterMiscFlags{
    0xE4C0BCEC, 0x7266, 0x4AAE, {0x8B, 0x8A, 0x84, 0xE0, 0x58, 0x49, 0xA4, 0x76}};
inline constexpr GUID IID_ICreateDevEnum{0xE2CEE784, 0x8ECB, 0x40A1, {0xBF, 0x54, 0x74, 0x05, 0x64, 0xEC, 0x1C, 0x28}};
inline constexpr GUID IID_IAMMediaContent{0x5AF68317, 0xBCE7, 0x4345, {0x9F, 0xC4, 0x7C, 0x6E, 0x13, 0x8A, 0xE1, 0x37}};

// Media major types, subtypes and format types.
inline constexpr GUID MEDIATYPE_Audio{0x78AE8237, 0xBDE9, 0x4A45, {0xA5, 0xAA, 0xC2, 0xFE, 0x2A, 0x4E, 0xD8, 0x2E}};
inline constexpr GUID MEDIATYPE_Stream{0x16867FD8, 0x8DEF, 0x4C80, {0x97, 0xF8, 0xBC, 0x2C, 0xE4, 0xE3, 0xFA, 0xF7}};
inline constexpr GUID MEDIASUBTYPE_PCM{0xEE432F35, 0xE0C6, 0x448F, {0xB2, 0x57, 0x2E, 0x4C, 0x68, 0xBF, 0xD7, 0x67}};
inline constexpr GUID MEDIASUBTYPE_WAVE{0x02BAD385, 0x92CB, 0x41E1, {0xAC, 0x1F, 0x74, 0x93, 0x85, 0xB9, 0x8E, 0x38}};
inline constexpr GUID FORMAT_WaveFormatEx{0x2A77B37E, 0x3E48, 0x4548, {0x98, 0xD9, 0x95, 0x22, 0x66, 0xB1, 0xAC, 0x4E}};
inline constexpr GUID FORMAT_None{0xC3E109FA, 0x558D, 0x42D4, {0xB9, 0x69, 0x36, 0x67, 0x91, 0x72, 0x3D, 0x15}};

// Built-in classes and the device category.
inline constexpr GUID CLSID_FilterGraph{0x1EDDAFD1, 0x1FCB, 0x4FD1, {0xA6, 0x56, 0x24, 0x41, 0x93, 0x34, 0xA8, 0x22}};
inline constexpr GUID CLSID_InfTee{0x11BF2711, 0x1F81, 0x453B, {0x94, 0x1F, 0x18, 0xB3, 0x0F, 0xED, 0xBD, 0xD2}};
inline constexpr GUID CLSID_FileWriter{0x3AFBA7C2, 0x0272, 0x4FDE, {0x9F, 0xF0, 0xB9, 0xEB, 0x77, 0xF4, 0x3F, 0x1F}};
inline constexpr GUID CLSID_SystemDeviceEnum{
    0xB3FA92FE, 0xFC64, 0x446A, {0xB5, 0x15, 0xDD, 0xD9, 0xD8, 0x85, 0xC2, 0xAE}};
inline constexpr GUID CLSID_AudioRendererCategory{
    0x0805D160, 0xBB91, 0x41C3, {0x97, 0x0E, 0x7F, 0x91, 0xAD, 0xD4, 0x54, 0x3A}};
inline constexpr GUID CLSID_WavParser{0xA0C4B65D, 0xA01D, 0x4159, {0x93, 0xA4, 0x72, 0x12, 0x6C, 0x55, 0x1F, 0xA3}};

// --- plain types ---------------------------------------------------------------------------
constexpr WORD WAVE_FORMAT_PCM = 1;

// The audio format block. 18 bytes, packed to 2 as on the original platform: filters copy
// "the 18 bytes" of a format block, and the WAV header holds it byte for byte.
#pragma pack(push, 2)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX must be the platform's 18 bytes");

// A media type. The format block is task memory (CoTaskMemAlloc); pUnk is unused and null.
struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
};

struct ALLOCATOR_PROPERTIES {
    LONG cBuffers;
    LONG cbBuffer;
    LONG cbAlign;
    LONG cbPrefix;
};

enum FILTER_STATE : LONG { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
using OAFilterState = LONG;

enum PIN_DIRECTION : LONG { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

constexpr int MAX_PIN_NAME = 128;
constexpr int MAX_FILTER_NAME = 128;

struct IBaseFilter;
struct IFilterGraph;

// QueryPinInfo adds a reference to pFilter; QueryFilterInfo to pGraph (when not null).
struct PIN_INFO {
    IBaseFilter* pFilter;
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
};

struct FILTER_INFO {
    WCHAR achName[MAX_FILTER_NAME];
    IFilterGraph* pGraph;
};

// Event codes a filter sends to the graph (IMediaEventSink::Notify).
constexpr LONG EC_COMPLETE = 0x01;  // a renderer played its last sample; param2 = the filter
constexpr LONG EC_USERABORT = 0x02;
constexpr LONG EC_ERRORABORT = 0x03;  // a fatal streaming error; param1 = the HRESULT

// IMediaSeeking position flags and capabilities.
constexpr DWORD AM_SEEKING_NoPositioning = 0x0;
constexpr DWORD AM_SEEKING_AbsolutePositioning = 0x1;
constexpr DWORD AM_SEEKING_RelativePositioning = 0x2;
constexpr DWORD AM_SEEKING_IncrementalPositioning = 0x3;
constexpr DWORD AM_SEEKING_PositioningBitsMask = 0x3;
constexpr DWORD AM_SEEKING_CanSeekAbsolute = 0x1;
constexpr DWORD AM_SEEKING_CanSeekForwards = 0x2;
constexpr DWORD AM_SEEKING_CanSeekBackwards = 0x4;
constexpr DWORD AM_SEEKING_CanGetCurrentPos = 0x8;
constexpr DWORD AM_SEEKING_CanGetStopPos = 0x10;
constexpr DWORD AM_SEEKING_CanGetDuration = 0x20;

constexpr DWORD AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1;
constexpr DWORD AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2;

// IMemAllocator::GetBuffer flags.
constexpr DWORD AM_GBF_NOWAIT = 0x4;

// IFileSinkFilter2 modes.
constexpr DWORD AM_FILE_OVERWRITE = 0x1;

// Codes this layer returns beyond platform/base/HResult.h.
constexpr HRESULT VFW_E_RUNTIME_ERROR = MakeHResult(0x8004020B);
constexpr HRESULT VFW_E_NOT_PAUSED = MakeHResult(0x80040225);
constexpr HRESULT VFW_E_NO_SINK = MakeHResult(0x80040214);
constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = MakeHResult(0x80040251);

// --- interfaces ----------------------------------------------------------------------------
struct IPin;
struct IReferenceClock;
struct IMediaSample;
struct IMemAllocator;
struct IEnumPins;
struct IEnumMediaTypes;

struct IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
};
DECLARE_INTERFACE_IID(IPersist);

struct IPin : IUnknown {
    // Called on the output pin; the pin proposes types (the given one, or its own then the
    // receiver's) until the receiver accepts one.
    virtual HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mt) = 0;
    // Called on the input pin by the connecting output pin.
    virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) = 0;
    // Breaks this pin's half of the connection only; the graph disconnects both pins.
    virtual HRESULT Disconnect() = 0;
    // VFW_E_NOT_CONNECTED and null when unconnected.
    virtual HRESULT ConnectedTo(IPin** pin) = 0;
    // A copy the caller frees with FreeMediaType.
    virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
    virtual HRESULT QueryDirection(PIN_DIRECTION* dir) = 0;
    // The pin's name in task memory (CoTaskMemFree).
    virtual HRESULT QueryId(LPWSTR* id) = 0;
    virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT EnumMediaTypes(IEnumMediaTypes** types) = 0;
    // Streaming calls, on the upstream filter's streaming thread (EndOfStream, NewSegment) or on
    // the thread that seeks (flushes).
    virtual HRESULT EndOfStream() = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    // The samples that follow have times relative to `start` on the source's timeline.
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
};
DECLARE_INTERFACE_IID(IPin);

struct IEnumPins : IUnknown {
    // S_OK when `count` pins were returned (each with a reference), S_FALSE when fewer.
    virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumPins** copy) = 0;
};
DECLARE_INTERFACE_IID(IEnumPins);

struct IEnumMediaTypes : IUnknown {
    // Each type comes from CreateMediaType; the caller frees it with DeleteMediaType.
    virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumMediaTypes** copy) = 0;
};
DECLARE_INTERFACE_IID(IEnumMediaTypes);

struct IEnumFilters : IUnknown {
    virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumFilters** copy) = 0;
};
DECLARE_INTERFACE_IID(IEnumFilters);

struct IReferenceClock : IUnknown {
    virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;
};
DECLARE_INTERFACE_IID(IReferenceClock);

struct IMediaFilter : IPersist {
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    // `start` is the reference time at which stream time 0 plays.
    virtual HRESULT Run(REFERENCE_TIME start) = 0;
    // VFW_S_STATE_INTERMEDIATE when the filter has not finished its transition in time.
    virtual HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) = 0;
    // Null: no clock; the filters run as fast as they can.
    virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
    virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;
};
DECLARE_INTERFACE_IID(IMediaFilter);

struct IBaseFilter : IMediaFilter {
    virtual HRESULT EnumPins(IEnumPins** pins) = 0;
    virtual HRESULT FindPin(LPCWSTR id, IPin** pin) = 0;
    virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
    // The graph holds the filter; the filter keeps the graph pointer without a reference.
    // A null graph takes the filter out of its graph.
    virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
    virtual HRESULT QueryVendorInfo(LPWSTR* info) = 0;
};
DECLARE_INTERFACE_IID(IBaseFilter);

struct IMediaSample : IUnknown {
    virtual HRESULT GetPointer(BYTE** buffer) = 0;
    virtual LONG GetSize() = 0;
    // VFW_E_SAMPLE_TIME_NOT_SET without times; VFW_S_NO_STOP_TIME with a start time only.
    virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    // Both null clears the times; a null end sets the start only.
    virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    virtual HRESULT IsSyncPoint() = 0;
    virtual HRESULT SetSyncPoint(BOOL sync) = 0;
    virtual HRESULT IsPreroll() = 0;
    virtual HRESULT SetPreroll(BOOL preroll) = 0;
    virtual LONG GetActualDataLength() = 0;
    // VFW_E_BUFFER_OVERFLOW beyond the buffer's size.
    virtual HRESULT SetActualDataLength(LONG length) = 0;
    // S_FALSE and null when the type did not change; else a type to free with DeleteMediaType.
    virtual HRESULT GetMediaType(AM_MEDIA_TYPE** mt) = 0;
    virtual HRESULT SetMediaType(AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT IsDiscontinuity() = 0;
    virtual HRESULT SetDiscontinuity(BOOL discontinuity) = 0;
    virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
    virtual HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
};
DECLARE_INTERFACE_IID(IMediaSample);

struct IMemAllocator : IUnknown {
    // Fails with VFW_E_ALREADY_COMMITTED while committed, VFW_E_BUFFERS_OUTSTANDING while
    // samples are out.
    virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
    virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT Commit() = 0;
    // Wakes every GetBuffer blocked in it with VFW_E_NOT_COMMITTED.
    virtual HRESULT Decommit() = 0;
    // Blocks until a buffer is free (unless AM_GBF_NOWAIT); VFW_E_NOT_COMMITTED when decommitted.
    virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) = 0;
    virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;
};
DECLARE_INTERFACE_IID(IMemAllocator);

struct IMemInputPin : IUnknown {
    virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
    // Samples in a read-only allocator's buffers must not be modified in place.
    virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
    virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
    // On the upstream streaming thread. S_FALSE: the pin wants no more data (flushing, ended).
    virtual HRESULT Receive(IMediaSample* sample) = 0;
    virtual HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) = 0;
    virtual HRESULT ReceiveCanBlock() = 0;
};
DECLARE_INTERFACE_IID(IMemInputPin);

struct IAsyncReader : IUnknown {
    virtual HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual) = 0;
    // The sample's times give the byte range, in units of 10^7 per byte.
    virtual HRESULT Request(IMediaSample* sample, DWORD_PTR user) = 0;
    virtual HRESULT WaitForNext(DWORD timeoutMs, IMediaSample** sample, DWORD_PTR* user) = 0;
    virtual HRESULT SyncReadAligned(IMediaSample* sample) = 0;
    // S_FALSE when fewer than `length` bytes were read (the end of the stream).
    virtual HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) = 0;
    virtual HRESULT Length(LONGLONG* total, LONGLONG* available) = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
};
DECLARE_INTERFACE_IID(IAsyncReader);

struct IEnumFilters;

struct IFilterGraph : IUnknown {
    // The graph keeps a reference; a null or empty name gets a made-up unique one.
    // VFW_S_DUPLICATE_NAME is not used: a duplicate name gets a number appended.
    virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
    virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
    virtual HRESULT EnumFilters(IEnumFilters** filters) = 0;
    virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
    // Connects exactly these two pins (with `mt` when given), inserting nothing.
    virtual HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) = 0;
    // Disconnects one pin; call it for both ends.
    virtual HRESULT Disconnect(IPin* pin) = 0;
};
DECLARE_INTERFACE_IID(IFilterGraph);

struct IGraphBuilder : IFilterGraph {
    // Direct connection, else through registered intermediate filters (the WAVE parser).
    virtual HRESULT Connect(IPin* out, IPin* in) = 0;
    // Connects the output pin to a renderer already in the graph, else to the default audio
    // renderer, which it adds.
    virtual HRESULT Render(IPin* out) = 0;
    // Picks and loads a source filter for the file and adds it under `name`.
    virtual HRESULT AddSourceFilter(LPCWSTR fileName, LPCWSTR name, IBaseFilter** filter) = 0;
};
DECLARE_INTERFACE_IID(IGraphBuilder);

struct IMediaControl : IUnknown {
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    // The position stays where playback stopped.
    virtual HRESULT Stop() = 0;
    // Waits up to the timeout for a transition in progress on another thread;
    // VFW_S_STATE_INTERMEDIATE with the target state when it is still going on.
    virtual HRESULT GetState(LONG timeoutMs, OAFilterState* state) = 0;
};
DECLARE_INTERFACE_IID(IMediaControl);

struct IMediaEvent : IUnknown {
    virtual HRESULT GetEventHandle(LONG_PTR* handle) = 0;
    virtual HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs) = 0;
    // S_OK with EC_COMPLETE once every renderer has completed since the last Run; E_ABORT with
    // 0 on a timeout while running; VFW_E_WRONG_STATE with 0 at once when not running.
    virtual HRESULT WaitForCompletion(LONG timeoutMs, LONG* code) = 0;
    virtual HRESULT CancelDefaultHandling(LONG code) = 0;
    virtual HRESULT RestoreDefaultHandling(LONG code) = 0;
    virtual HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};
DECLARE_INTERFACE_IID(IMediaEvent);

struct IMediaEventEx : IMediaEvent {
    virtual HRESULT SetNotifyWindow(LONG_PTR window, LONG message, LONG_PTR instance) = 0;
    virtual HRESULT SetNotifyFlags(LONG flags) = 0;
    virtual HRESULT GetNotifyFlags(LONG* flags) = 0;
};
DECLARE_INTERFACE_IID(IMediaEventEx);

// The graph's side of events: filters call it, from any thread, through their graph pointer.
struct IMediaEventSink : IUnknown {
    virtual HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};
DECLARE_INTERFACE_IID(IMediaEventSink);

// On the graph (positions on the source's timeline) and on the output pin of a push source
// or parser (the stream it delivers).
struct IMediaSeeking : IUnknown {
    virtual HRESULT GetCapabilities(DWORD* capabilities) = 0;
    // Fails when the source cannot tell its length.
    virtual HRESULT GetDuration(LONGLONG* duration) = 0;
    virtual HRESULT GetStopPosition(LONGLONG* stop) = 0;
    virtual HRESULT GetCurrentPosition(LONGLONG* current) = 0;
    // Only absolute current positions are supported; a stop position other than
    // AM_SEEKING_NoPositioning gives E_NOTIMPL. Negative positions give E_INVALIDARG.
    virtual HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) = 0;
    virtual HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) = 0;
    virtual HRESULT SetRate(double rate) = 0;
    virtual HRESULT GetRate(double* rate) = 0;
};
DECLARE_INTERFACE_IID(IMediaSeeking);

struct IFileSourceFilter : IUnknown {
    virtual HRESULT Load(LPCOLESTR fileName, const AM_MEDIA_TYPE* mt) = 0;
    // The name in task memory (CoTaskMemFree); `mt`, when given, is filled or zeroed.
    virtual HRESULT GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* mt) = 0;
};
DECLARE_INTERFACE_IID(IFileSourceFilter);

struct IFileSinkFilter : IUnknown {
    // E_POINTER for null, E_INVALIDARG for an empty name.
    virtual HRESULT SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE* mt) = 0;
    virtual HRESULT GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* mt) = 0;
};
DECLARE_INTERFACE_IID(IFileSinkFilter);

struct IFileSinkFilter2 : IFileSinkFilter {
    virtual HRESULT SetMode(DWORD flags) = 0;
    virtual HRESULT GetMode(DWORD* flags) = 0;
};
DECLARE_INTERFACE_IID(IFileSinkFilter2);

struct IAMFilterMiscFlags : IUnknown {
    virtual ULONG GetMiscFlags() = 0;
};
DECLARE_INTERFACE_IID(IAMFilterMiscFlags);

struct ICreateDevEnum : IUnknown {
    // S_FALSE and a null enumerator for an empty or unknown category.
    virtual HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** monikers, DWORD flags) = 0;
};
DECLARE_INTERFACE_IID(ICreateDevEnum);

// Title and author of a source's content (the CD reader's CD-Text).
struct IAMMediaContent : IDispatch {
    virtual HRESULT get_AuthorName(BSTR* name) = 0;
    virtual HRESULT get_Title(BSTR* title) = 0;
    virtual HRESULT get_Rating(BSTR* rating) = 0;
    virtual HRESULT get_Description(BSTR* description) = 0;
    virtual HRESULT get_Copyright(BSTR* copyright) = 0;
    virtual HRESULT get_BaseURL(BSTR* url) = 0;
    virtual HRESULT get_LogoURL(BSTR* url) = 0;
    virtual HRESULT get_LogoIconURL(BSTR* url) = 0;
    virtual HRESULT get_WatermarkURL(BSTR* url) = 0;
    virtual HRESULT get_MoreInfoURL(BSTR* url) = 0;
    virtual HRESULT get_MoreInfoBannerImage(BSTR* image) = 0;
    virtual HRESULT get_MoreInfoBannerURL(BSTR* url) = 0;
    virtual HRESULT get_MoreInfoText(BSTR* text) = 0;
};
DECLARE_INTERFACE_IID(IAMMediaContent);

// --- media type helpers (task memory) ------------------------------------------------------
// Frees the format block and zeroes it; the structure itself stays.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// FreeMediaType, then frees the structure made by CreateMediaType.
void DeleteMediaType(AM_MEDIA_TYPE* mt);
// A task-memory copy of `source`; null when out of memory.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);
// Deep copy into `target` (whose old contents are not freed); E_OUTOFMEMORY on failure.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
