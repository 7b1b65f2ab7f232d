#pragma once
// How the graph learns what is being heard. A renderer (or any filter that knows) implements
// IAudiblePosition on the filter object; the graph's IMediaSeeking::GetCurrentPosition asks it
// while the graph is paused or running, and keeps the answer when it stops.
#include <deque>
#include <mutex>

#include "platform/filtergraph/Interfaces.h"

inline constexpr GUID IID_IAudiblePosition{
    0xDD590EE1, 0x1337, 0x4FBA, {0x9B, 0xF1, 0x8A, 0x20, 0x23, 0x98, 0x38, 0x0B}};

struct IAudiblePosition : IUnknown {
    // Any thread. S_OK with the position, on the source's timeline, of the sample being heard
    // (segment start + its stream time + the part of it already played). S_FALSE when nothing
    // has been heard since the last start or flush.
    virtual HRESULT GetAudiblePosition(REFERENCE_TIME* position) = 0;
};
DECLARE_INTERFACE_IID(IAudiblePosition);

// Maps a renderer's play head to the source's timeline. The renderer tells it the segment
// (NewSegment), each sample it queues (its start time and byte count) and how many bytes the
// device has played since the last reset; Position() interpolates within the sample being
// heard towards the next sample's start (not its own end time, which time-stretching
// shrinks or grows), and never moves backwards between resets.
// Any thread; takes its own lock only (a leaf in every lock order).
class CAudiblePositionTracker {
  public:
    // New segment: sample times that follow are relative to `segmentStart`.
    void NewSegment(REFERENCE_TIME segmentStart);
    // Forget queued samples and played bytes (a flush, a stop); the segment stays.
    void Reset();
    // A sample was queued for the device: `start` its start time (hasTime false when it has
    // none: it continues the previous one), `end` its end time when known, `bytes` its length.
    void SampleQueued(bool hasTime, REFERENCE_TIME start, bool hasEnd, REFERENCE_TIME end, LONGLONG bytes);
    // The device has played `bytes` bytes in total since the last Reset.
    void Played(LONGLONG bytes);
    // S_OK with the audible position; S_FALSE before anything was played.
    HRESULT Position(REFERENCE_TIME* position);

  private:
    struct Queued {
        REFERENCE_TIME start;  // stream time
        REFERENCE_TIME end;    // stream time, or start when unknown
        bool hasEnd;
        LONGLONG firstByte;  // offset of its first byte in the queued byte count
        LONGLONG bytes;
    };

    std::mutex m_lock;
    std::deque<Queued> m_queue;
    REFERENCE_TIME m_segmentStart = 0;
    LONGLONG m_queuedBytes = 0;
    LONGLONG m_playedBytes = 0;
    bool m_havePosition = false;
    REFERENCE_TIME m_lastPosition = 0;
};
