#pragma once
// The byte stream behind a pull source: positioned, lockable reads of a sequence of known size.
// A concrete source implements it; the request queue performs every read as Lock, SetPointer,
// Read, Unlock, on its worker thread for queued reads and on the caller's thread for
// synchronous ones.
#include "platform/base/HResult.h"
#include "platform/base/Types.h"

class CAsyncSourceStream {
  public:
    virtual ~CAsyncSourceStream() = default;

    // S_OK when the next read is to start at `position`; S_FALSE when the position is refused.
    virtual HRESULT SetPointer(LONGLONG position) = 0;
    // Reads from the current position and advances it. Fewer bytes than asked means the end was
    // reached. OLE_S_FIRST is a success that marks a discontinuity.
    virtual HRESULT Read(BYTE* buffer, DWORD bytesToRead, BOOL aligned, DWORD* bytesRead) = 0;
    // The total size in bytes; the bytes available so far through `available` when it is given.
    virtual LONGLONG Size(LONGLONG* available = nullptr) = 0;
    // The alignment required of positions, lengths and buffers: a power of two, 1 for none.
    virtual DWORD Alignment() = 0;
    // The stream's own lock, held around each positioned read; recursive, since Read takes it
    // again.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};
