#pragma once
// A seekable byte stream, as far as the File Writer's input pin offers one: a filter in front
// of the File Writer queries the pin for IStream to write over bytes it delivered earlier
// (a file header written when streaming stops).
#include "platform/com/Unknown.h"

inline constexpr GUID IID_ISequentialStream{
    0xEF369FF7, 0x1750, 0x4991, {0x9B, 0xB9, 0x75, 0x2C, 0xFE, 0xAC, 0xE7, 0x5F}};
inline constexpr GUID IID_IStream{0x8264DBA3, 0x3BA2, 0x496C, {0x89, 0x0C, 0x2E, 0xDE, 0x93, 0xB7, 0xA8, 0xB7}};

struct LARGE_INTEGER {
    LONGLONG QuadPart;
};
struct ULARGE_INTEGER {
    ULONGLONG QuadPart;
};

enum STREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };

constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHResult(0x80030001);
constexpr HRESULT STG_E_WRITEFAULT = MakeHResult(0x8003001D);
constexpr HRESULT STG_E_READFAULT = MakeHResult(0x8003001E);
constexpr HRESULT STG_E_SEEKERROR = MakeHResult(0x80030019);
constexpr HRESULT STG_E_ACCESSDENIED = MakeHResult(0x80030005);

struct ISequentialStream : IUnknown {
    // S_FALSE when fewer bytes than asked were available.
    virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
    // A short write is a failure (STG_E_WRITEFAULT), never S_OK.
    virtual HRESULT Write(const void* buffer, ULONG count, ULONG* written) = 0;
};
DECLARE_INTERFACE_IID(ISequentialStream);

struct IStream : ISequentialStream {
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
    virtual HRESULT Commit(DWORD flags) = 0;
};
DECLARE_INTERFACE_IID(IStream);
