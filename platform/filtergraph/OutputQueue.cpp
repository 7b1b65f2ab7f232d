/*
 * Moves media from a producing thread to a delivering one through a deque guarded by one mutex.
 * Receive copies a sample into a buffer of the queue's allocator and, like EndOfStream and
 * NewSegment, hands it to Push; ThreadProc pops items and calls the downstream pin with the lock
 * released. Flags set under that lock steer both sides: Push refuses items while stopped or
 * flushing, and a kept delivery result turns later samples away. Start must succeed before
 * anything is accepted, and Stop undoes it.
 */
#include "platform/filtergraph/OutputQueue.h"

#include <cstring>

COutputQueue::~COutputQueue() {
    Stop();
    if (m_allocator) m_allocator->Release();
}

HRESULT COutputQueue::Start(IPin* connected, IMemInputPin* input, IMemAllocator* like) {
    if (!connected || !input || !like) return E_POINTER;
    // Ends any earlier run first, so the old thread is joined and its pins are released before the
    // members are overwritten.
    Stop();
    ALLOCATOR_PROPERTIES wanted{};
    HRESULT hr = like->GetProperties(&wanted);
    if (FAILED(hr)) return hr;
    if (wanted.cbBuffer <= 0) return VFW_E_SIZENOTSET;
    // A fresh allocator each time: a buffer of the last run still out keeps the old one alive
    // until it comes back, and would stop the old one from being resized.
    if (m_allocator) {
        m_allocator->Release();
        m_allocator = nullptr;
    }
    auto* allocator = new CMemAllocator("output queue", nullptr, &hr);
    hr = allocator->NonDelegatingQueryInterface(IID_PPV_ARGS(&m_allocator));
    if (FAILED(hr)) {
        delete allocator;
        return hr;
    }
    // Only the buffer size is taken over; count, alignment and prefix are the queue's own, which
    // works because samples are copied rather than passed on.
    ALLOCATOR_PROPERTIES request{kBuffers, wanted.cbBuffer, 1, 0};
    ALLOCATOR_PROPERTIES actual{};
    hr = m_allocator->SetProperties(&request, &actual);
    if (SUCCEEDED(hr)) hr = m_allocator->Commit();
    if (FAILED(hr)) return hr;

    connected->AddRef();
    input->AddRef();
    {
        std::lock_guard lock(m_lock);
        m_connected = connected;
        m_input = input;
        m_stopping = false;
        m_flushing = false;
        m_busy = false;
        m_failed = S_OK;
        m_running = true;
    }
    // The thread starts last: ThreadProc leaves its loop as soon as it sees m_stopping, which the
    // Stop above had set. If it cannot start, Stop gives back the pin references and decommits the
    // allocator.
    if (!m_thread.Start("output queue", [this] { ThreadProc(); })) {
        Stop();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void COutputQueue::Stop() {
    std::deque<Item> dropped;
    IPin* connected = nullptr;
    IMemInputPin* input = nullptr;
    {
        std::lock_guard lock(m_lock);
        m_running = false;
        m_stopping = true;
        dropped.swap(m_items);
    }
    m_wake.notify_all();
    m_idle.notify_all();
    // Decommitting makes a GetBuffer that is blocked in Receive fail, so the producer gets out
    // instead of waiting for a buffer that may not return.
    if (m_allocator) m_allocator->Decommit();
    // The join comes before the pins are released because ThreadProc uses them through plain
    // pointers without references of its own.
    m_thread.Join();
    Drop(dropped);
    {
        std::lock_guard lock(m_lock);
        dropped.swap(m_items);
        connected = m_connected;
        input = m_input;
        m_connected = nullptr;
        m_input = nullptr;
    }
    Drop(dropped);
    if (input) input->Release();
    if (connected) connected->Release();
}

void COutputQueue::Drop(std::deque<Item>& items) {
    for (Item& item : items)
        if (item.sample) item.sample->Release();
    items.clear();
}

HRESULT COutputQueue::Copy(IMediaSample* from, IMediaSample* to) {
    BYTE* source = nullptr;
    BYTE* target = nullptr;
    HRESULT hr = from->GetPointer(&source);
    if (SUCCEEDED(hr)) hr = to->GetPointer(&target);
    if (FAILED(hr)) return hr;
    const LONG length = from->GetActualDataLength();
    // The sample may come from another allocator than the one Start measured, so its length is
    // checked: 5000 bytes into a 4096-byte buffer is refused, 4096 fits. A length of 0 copies no
    // bytes but still carries the properties over.
    if (length < 0 || length > to->GetSize()) return VFW_E_BUFFER_OVERFLOW;
    if (length > 0) std::memcpy(target, source, static_cast<std::size_t>(length));
    to->SetActualDataLength(length);
    return CopySampleProperties(from, to);
}

HRESULT COutputQueue::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    {
        std::lock_guard lock(m_lock);
        if (!m_running) return VFW_E_WRONG_STATE;
        if (m_flushing) return S_FALSE;
        if (m_failed != S_OK) return m_failed;
    }
    IMediaSample* copy = nullptr;
    // May block until the delivering thread releases a buffer, so the lock is not held here. The
    // state can change meanwhile, which is why Push tests it again.
    HRESULT hr = m_allocator->GetBuffer(&copy, nullptr, nullptr, 0);
    if (FAILED(hr)) return VFW_E_WRONG_STATE;
    hr = Copy(sample, copy);
    if (FAILED(hr)) {
        copy->Release();
        return hr;
    }
    Item item;
    item.sample = copy;
    return Push(item);
}

HRESULT COutputQueue::EndOfStream() {
    Item item;
    item.kind = Kind::EndOfStream;
    return Push(item);
}

HRESULT COutputQueue::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    Item item;
    item.kind = Kind::NewSegment;
    item.start = start;
    item.stop = stop;
    item.rate = rate;
    return Push(item);
}

// Takes over the reference in item.sample: it goes into the queue, or is released here on refusal,
// so callers must not touch the sample afterwards. A kept failure refuses samples only.
HRESULT COutputQueue::Push(Item item) {
    bool wake = false;
    {
        std::lock_guard lock(m_lock);
        HRESULT refusal = S_OK;
        if (!m_running)
            refusal = VFW_E_WRONG_STATE;
        else if (m_flushing)
            refusal = S_FALSE;
        else if (item.kind == Kind::Sample && m_failed != S_OK)
            refusal = m_failed;
        if (refusal != S_OK) {
            if (item.sample) item.sample->Release();
            return refusal;
        }
        m_items.push_back(item);
        wake = m_waiting;
    }
    // Only a thread that sleeps needs the system call; a busy one finds the item itself.
    if (wake) m_wake.notify_one();
    return S_OK;
}

HRESULT COutputQueue::BeginFlush() {
    std::deque<Item> dropped;
    IPin* connected = nullptr;
    {
        std::lock_guard lock(m_lock);
        if (!m_running) return VFW_E_WRONG_STATE;
        m_flushing = true;
        dropped.swap(m_items);
        connected = m_connected;
        // The extra reference keeps the pin alive for the call below, even if a Stop on another
        // thread drops the queue's own reference once the lock is free.
        connected->AddRef();
    }
    Drop(dropped);
    const HRESULT hr = connected->BeginFlush();
    connected->Release();
    return hr;
}

HRESULT COutputQueue::EndFlush() {
    IPin* connected = nullptr;
    {
        std::unique_lock lock(m_lock);
        if (!m_running) return VFW_E_WRONG_STATE;
        // The downstream pin is flushing, so a delivery in progress ends soon.
        m_idle.wait(lock, [this] { return (!m_busy && m_items.empty()) || m_stopping; });
        m_flushing = false;
        // Forgets the result from before the flush; otherwise each later sample would be turned
        // away with it.
        m_failed = S_OK;
        connected = m_connected;
        connected->AddRef();
    }
    const HRESULT hr = connected->EndFlush();
    connected->Release();
    return hr;
}

void COutputQueue::ThreadProc() {
    std::unique_lock lock(m_lock);
    for (;;) {
        m_waiting = true;
        m_wake.wait(lock, [this] { return m_stopping || !m_items.empty(); });
        m_waiting = false;
        if (m_stopping) break;
        Item item = m_items.front();
        m_items.pop_front();
        // Covers samples queued before the failure was known. Releasing them returns their
        // buffers, so a producer waiting in GetBuffer can go on.
        if (item.kind == Kind::Sample && m_failed != S_OK) {
            item.sample->Release();
            continue;
        }
        // Set before the lock is released, so EndFlush cannot take the queue for idle between the
        // pop and the delivery.
        m_busy = true;
        IPin* connected = m_connected;
        IMemInputPin* input = m_input;
        lock.unlock();
        HRESULT hr = S_OK;
        switch (item.kind) {
            case Kind::Sample:
                hr = input->Receive(item.sample);
                item.sample->Release();
                break;
            case Kind::EndOfStream:
                connected->EndOfStream();
                break;
            case Kind::NewSegment:
                connected->NewSegment(item.start, item.stop, item.rate);
                break;
        }
        lock.lock();
        m_busy = false;
        // A result that arrives during a flush is ignored, since a flushing pin refuses samples as
        // a matter of course and that says nothing about the data to come.
        if (hr != S_OK && !m_flushing && m_failed == S_OK) m_failed = hr;
        m_idle.notify_all();
    }
    m_busy = false;
    m_idle.notify_all();
}
