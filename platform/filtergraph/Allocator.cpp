/*
 * Lends out a fixed set of media buffers and takes them back through reference counting. Commit
 * carves one block of memory into samples, GetBuffer moves a sample off the free list, and the
 * sample's last Release calls ReleaseBuffer, which puts it back and wakes a waiting GetBuffer. The
 * allocator's lock guards the lists, the committed flag and the count of samples out; that count
 * decides whether Decommit frees the memory at once or leaves it to the last returning sample.
 * SetProperties must come before the first Commit.
 */
#include "platform/filtergraph/Allocator.h"

#include <cstring>

#include "platform/com/SimpleObject.h"

CMediaSample::CMediaSample(const char*, CMemAllocator* allocator, HRESULT* result, BYTE* buffer, LONG length)
    : m_allocator(allocator), m_buffer(buffer), m_size(length) {
    if (result && !allocator) *result = E_POINTER;
}

CMediaSample::~CMediaSample() { DeleteMediaType(m_type); }

HRESULT CMediaSample::QueryInterface(REFIID riid, void** ppv) {
    return AnswerInterfaces<IMediaSample>(this, riid, ppv);
}

ULONG CMediaSample::AddRef() { return static_cast<ULONG>(++m_ref); }

// The count is kept in a local because ReleaseBuffer may delete this sample, when it is the last
// one back after a Decommit. Nothing here may touch a member after that call.
ULONG CMediaSample::Release() {
    LONG ref = --m_ref;
    if (ref == 0) m_allocator->ReleaseBuffer(this);
    return static_cast<ULONG>(ref);
}

void CMediaSample::Reset() {
    m_actual = 0;
    m_hasStart = m_hasEnd = m_hasMediaTime = false;
    m_sync = m_preroll = m_discontinuity = false;
    DeleteMediaType(m_type);
    m_type = nullptr;
}

void CMediaSample::SetBuffer(BYTE* buffer, LONG length) {
    m_buffer = buffer;
    m_size = length;
}

HRESULT CMediaSample::GetPointer(BYTE** buffer) {
    if (!buffer) return E_POINTER;
    *buffer = m_buffer;
    return S_OK;
}

LONG CMediaSample::GetSize() { return m_size; }

// A start without an end is answered with end = start + 1 and VFW_S_NO_STOP_TIME, so a start of
// 500 gives 500 to 501. Callers that care whether the end is real must compare with S_OK, as
// CopySampleProperties does.
HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    if (!start || !end) return E_POINTER;
    if (!m_hasStart) return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = m_start;
    if (!m_hasEnd) {
        *end = m_start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *end = m_end;
    return S_OK;
}

// A null start clears both times, and an end without a start is refused. A start alone is valid
// and also drops an end set earlier.
HRESULT CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    if (!start) {
        if (end) return E_POINTER;
        m_hasStart = m_hasEnd = false;
        return S_OK;
    }
    m_hasStart = true;
    m_start = *start;
    m_hasEnd = end != nullptr;
    if (end) m_end = *end;
    return S_OK;
}

HRESULT CMediaSample::IsSyncPoint() { return m_sync ? S_OK : S_FALSE; }
HRESULT CMediaSample::SetSyncPoint(BOOL sync) {
    m_sync = sync != FALSE;
    return S_OK;
}
HRESULT CMediaSample::IsPreroll() { return m_preroll ? S_OK : S_FALSE; }
HRESULT CMediaSample::SetPreroll(BOOL preroll) {
    m_preroll = preroll != FALSE;
    return S_OK;
}
LONG CMediaSample::GetActualDataLength() { return m_actual; }

HRESULT CMediaSample::SetActualDataLength(LONG length) {
    // Both ends of the range are allowed: a 4096-byte buffer takes 0 and 4096 but refuses 4097,
    // and a refusal keeps the previous length.
    if (length < 0 || length > m_size) return VFW_E_BUFFER_OVERFLOW;
    m_actual = length;
    return S_OK;
}

// Hands out a copy that the caller must free with DeleteMediaType. S_FALSE with a null pointer
// means that no type is attached.
HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** mt) {
    if (!mt) return E_POINTER;
    *mt = nullptr;
    if (!m_type) return S_FALSE;
    *mt = CreateMediaType(m_type);
    return *mt ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* mt) {
    // The old type goes first, so if the copy fails the sample is left with no type rather than
    // the previous one.
    DeleteMediaType(m_type);
    m_type = nullptr;
    if (!mt) return S_OK;
    m_type = CreateMediaType(mt);
    return m_type ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::IsDiscontinuity() { return m_discontinuity ? S_OK : S_FALSE; }
HRESULT CMediaSample::SetDiscontinuity(BOOL discontinuity) {
    m_discontinuity = discontinuity != FALSE;
    return S_OK;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end) {
    if (!start || !end) return E_POINTER;
    if (!m_hasMediaTime) return VFW_E_MEDIA_TIME_NOT_SET;
    *start = m_mediaStart;
    *end = m_mediaEnd;
    return S_OK;
}

// Unlike SetTime, this needs both ends or neither; a start without an end is refused and the
// stored values stay.
HRESULT CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end) {
    if (!start) {
        if (end) return E_POINTER;
        m_hasMediaTime = false;
        return S_OK;
    }
    if (!end) return E_POINTER;
    m_hasMediaTime = true;
    m_mediaStart = *start;
    m_mediaEnd = *end;
    return S_OK;
}

CMemAllocator::CMemAllocator(const char* name, IUnknown* outer, HRESULT* result)
    : CUnknown(name ? name : "CMemAllocator", outer) {
    if (result) *result = S_OK;
}

CMemAllocator::~CMemAllocator() {
    for (CMediaSample* s : m_samples) delete s;
}

HRESULT CMemAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual) return E_POINTER;
    std::lock_guard lock(m_lock);
    if (m_committed) return VFW_E_ALREADY_COMMITTED;
    // New properties are refused while a sample is out, because its buffer still has the old size
    // and Commit may take the existing buffers back into use.
    if (m_outstanding > 0 || static_cast<LONG>(m_free.size()) != static_cast<LONG>(m_samples.size()))
        return VFW_E_BUFFERS_OUTSTANDING;
    LONG align = request->cbAlign <= 0 ? 1 : request->cbAlign;
    // A power of two shares no bit with the number below it: 16 & 15 is 0 and passes, while 12 &
    // 11 is 8 and is refused. An alignment of zero or less has already become 1.
    if (align & (align - 1)) return VFW_E_BADALIGN;
    if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0) return E_INVALIDARG;
    m_props.cBuffers = request->cBuffers;
    m_props.cbBuffer = request->cbBuffer;
    m_props.cbAlign = align;
    m_props.cbPrefix = request->cbPrefix;
    m_propsSet = true;
    *actual = m_props;
    return S_OK;
}

HRESULT CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    std::lock_guard lock(m_lock);
    *props = m_props;
    return S_OK;
}

// The caller holds m_lock and has checked that no sample is out, since this deletes the samples
// and the memory they point into. Swapping in nothing less than shrink_to_fit matters because
// clear alone keeps the vector's capacity.
void CMemAllocator::FreeBuffersLocked() {
    for (CMediaSample* s : m_samples) delete s;
    m_samples.clear();
    m_free.clear();
    m_memory.clear();
    m_memory.shrink_to_fit();
}

HRESULT CMemAllocator::Commit() {
    std::lock_guard lock(m_lock);
    if (m_committed) return S_OK;
    // SetProperties accepts zero counts and sizes; they are turned down here, before anything is
    // allocated.
    if (!m_propsSet || m_props.cBuffers <= 0 || m_props.cbBuffer <= 0) return VFW_E_SIZENOTSET;
    // A Commit that arrives while samples from before the last Decommit are still out cancels the
    // pending free. The old set is then kept, and returning samples go back on the free list as
    // usual.
    m_decommitPending = false;
    if (m_samples.empty()) {
        // Each buffer starts on an alignment boundary after its prefix.
        const size_t align = static_cast<size_t>(m_props.cbAlign);
        // The stride rounds prefix plus buffer up to a multiple of the alignment. With 1000 bytes,
        // a prefix of 10 and an alignment of 16 it is (1010 + 15) / 16 * 16 = 1024.
        const size_t stride = (static_cast<size_t>(m_props.cbBuffer) + m_props.cbPrefix + align - 1) / align * align;
        try {
            // The extra alignment bytes pay for rounding the base up below, which moves it by at
            // most align - 1.
            m_memory.assign(stride * m_props.cBuffers + align, 0);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        auto base = reinterpret_cast<std::uintptr_t>(m_memory.data());
        base = (base + align - 1) / align * align;
        for (LONG i = 0; i < m_props.cBuffers; ++i) {
            BYTE* buffer = reinterpret_cast<BYTE*>(base + stride * i) + m_props.cbPrefix;
            auto* s = new CMediaSample("sample", this, nullptr, buffer, m_props.cbBuffer);
            m_samples.push_back(s);
            m_free.push_back(s);
        }
    }
    m_committed = true;
    return S_OK;
}

HRESULT CMemAllocator::Decommit() {
    {
        std::lock_guard lock(m_lock);
        if (!m_committed) return S_OK;
        m_committed = false;
        // Memory cannot go while a sample is out, so the free is then left to the ReleaseBuffer
        // that brings the count to zero.
        if (m_outstanding == 0)
            FreeBuffersLocked();
        else
            m_decommitPending = true;
    }
    m_freed.notify_all();
    return S_OK;
}

HRESULT CMemAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    CMediaSample* s = nullptr;
    {
        std::unique_lock lock(m_lock);
        // The loop tests the committed flag again after each wake, so a Decommit ends the wait
        // with VFW_E_NOT_COMMITTED, and a wake whose buffer another thread took simply waits
        // again.
        for (;;) {
            if (!m_committed) return VFW_E_NOT_COMMITTED;
            if (!m_free.empty()) break;
            if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
            m_freed.wait(lock);
        }
        s = m_free.back();
        m_free.pop_back();
        // Counted under the lock, so a Decommit from here on sees the sample as out and does not
        // delete it while it is prepared below.
        ++m_outstanding;
    }
    // Each buffer out holds the allocator alive until it comes back.
    AddRef();
    s->Reset();
    if (start && end) s->SetTime(start, end);
    s->AddRef();
    *sample = s;
    return S_OK;
}

HRESULT CMemAllocator::ReleaseBuffer(IMediaSample* released) {
    if (!released) return E_POINTER;
    {
        std::lock_guard lock(m_lock);
        auto* sample = static_cast<CMediaSample*>(released);
        bool ours = false;
        // Pointers are compared before the sample is touched: it must be in the full set and
        // absent from the free list, so a foreign sample or a second return is refused without
        // changing the count.
        for (CMediaSample* s : m_samples) ours = ours || s == sample;
        for (CMediaSample* s : m_free) ours = ours && s != sample;
        if (!ours) return E_INVALIDARG;
        sample->Reset();
        m_free.push_back(sample);
        --m_outstanding;
        if (m_decommitPending && m_outstanding == 0) {
            m_decommitPending = false;
            FreeBuffersLocked();
        }
    }
    // Notifying comes before Release, which drops the reference taken in GetBuffer and may destroy
    // the allocator together with this condition variable.
    m_freed.notify_one();
    Release();
    return S_OK;
}

HRESULT CopySampleProperties(IMediaSample* from, IMediaSample* to) {
    REFERENCE_TIME start = 0, end = 0;
    const HRESULT timed = from->GetTime(&start, &end);
    // The made-up end that comes with VFW_S_NO_STOP_TIME is not passed on. If the source has no
    // times at all, the target keeps those it had; the same goes for media times and the type.
    if (timed == S_OK)
        to->SetTime(&start, &end);
    else if (timed == VFW_S_NO_STOP_TIME)
        to->SetTime(&start, nullptr);
    LONGLONG mediaStart = 0, mediaEnd = 0;
    if (from->GetMediaTime(&mediaStart, &mediaEnd) == S_OK) to->SetMediaTime(&mediaStart, &mediaEnd);
    to->SetSyncPoint(from->IsSyncPoint() == S_OK);
    to->SetDiscontinuity(from->IsDiscontinuity() == S_OK);
    to->SetPreroll(from->IsPreroll() == S_OK);
    AM_MEDIA_TYPE* changed = nullptr;
    if (from->GetMediaType(&changed) != S_OK || !changed) return S_OK;
    const HRESULT hr = to->SetMediaType(changed);
    DeleteMediaType(changed);
    return hr;
}
