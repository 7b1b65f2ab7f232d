#pragma once
// COutputQueue: hands an output pin's samples, ends of stream and new segments to the
// downstream pin on a thread of its own, in order, so that the stages of a graph that runs
// without a clock (rendering to a file as fast as it can) work at the same time instead of
// one after the other on the source's thread. Each sample is copied into one of the queue's
// own buffers: the filter gets its buffer back at once, so the connection keeps the buffers
// it negotiated, and a producer that is kBuffers samples ahead waits for a free one.
//
// A failure (or S_FALSE) from the downstream Receive is kept and returned by the next
// Receive, and samples still waiting are dropped, as a direct delivery would have stopped
// there; ends of stream and new segments still go through. A flush drops what waits, and
// its end waits until the thread has left the downstream pin, so nothing from before the
// flush arrives after it.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/base/Thread.h"
#include "platform/filtergraph/Allocator.h"

class COutputQueue {
  public:
    static constexpr LONG kBuffers = 4;

    COutputQueue() = default;
    ~COutputQueue();
    COutputQueue(const COutputQueue&) = delete;
    COutputQueue& operator=(const COutputQueue&) = delete;

    // The graph's thread, when the pin becomes active: buffers as large as `like`'s, then
    // the delivering thread. `connected` and `input` are the downstream pin; references held
    // until Stop.
    HRESULT Start(IPin* connected, IMemInputPin* input, IMemAllocator* like);
    // The graph's thread, when the pin becomes inactive: wakes a producer waiting for a
    // buffer, drops what waits and joins the thread. Later calls get VFW_E_WRONG_STATE.
    void Stop();

    // The producer's streaming thread. Waits for a free buffer; S_FALSE while flushing.
    HRESULT Receive(IMediaSample* sample);
    HRESULT EndOfStream();
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    // The seeking thread: passed on downstream at once (BeginFlush after dropping what waits,
    // EndFlush once the thread is idle).
    HRESULT BeginFlush();
    HRESULT EndFlush();

  private:
    enum class Kind { Sample, EndOfStream, NewSegment };
    struct Item {
        Kind kind = Kind::Sample;
        IMediaSample* sample = nullptr;  // one reference held while queued
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0;
        double rate = 1.0;
    };

    void ThreadProc();
    HRESULT Push(Item item);
    HRESULT Copy(IMediaSample* from, IMediaSample* to);
    static void Drop(std::deque<Item>& items);

    CThread m_thread;
    IMemAllocator* m_allocator = nullptr;  // one reference held; a fresh one each Start
    IPin* m_connected = nullptr;           // one reference held from Start to Stop
    IMemInputPin* m_input = nullptr;       // one reference held from Start to Stop
    // Queue lock: a leaf, shared by the producer, the delivering thread, the seeking thread
    // and the graph's thread; nobody calls a pin or waits for a buffer while holding it.
    std::mutex m_lock;
    std::condition_variable m_wake;  // the thread: something queued or a stop
    std::condition_variable m_idle;  // EndFlush: the thread left the downstream pin
    std::deque<Item> m_items;
    bool m_running = false;
    bool m_stopping = false;
    bool m_flushing = false;
    bool m_busy = false;      // the thread is delivering an item
    bool m_waiting = false;   // the thread waits for m_wake
    HRESULT m_failed = S_OK;  // the first downstream Receive result other than S_OK
};
