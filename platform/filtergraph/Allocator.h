#pragma once
// Media samples and the memory allocator that lends them out.
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/filtergraph/MediaType.h"

class CMemAllocator;

// One buffer of an allocator. Its last Release hands it back to the allocator
// (IMemAllocator::ReleaseBuffer); the allocator deletes it. Each sample is used by one streaming thread at a time.
class CMediaSample : public IMediaSample {
  public:
    CMediaSample(const char* name, CMemAllocator* allocator, HRESULT* result, BYTE* buffer, LONG length);
    virtual ~CMediaSample();
    CMediaSample(const CMediaSample&) = delete;
    CMediaSample& operator=(const CMediaSample&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetPointer(BYTE** buffer) override;
    LONG GetSize() override;
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT IsSyncPoint() override;
    HRESULT SetSyncPoint(BOOL sync) override;
    HRESULT IsPreroll() override;
    HRESULT SetPreroll(BOOL preroll) override;
    LONG GetActualDataLength() override;
    HRESULT SetActualDataLength(LONG length) override;
    HRESULT GetMediaType(AM_MEDIA_TYPE** mt) override;
    HRESULT SetMediaType(AM_MEDIA_TYPE* mt) override;
    HRESULT IsDiscontinuity() override;
    HRESULT SetDiscontinuity(BOOL discontinuity) override;
    HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) override;
    HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) override;

    // Called by the allocator when the sample comes back: drops times, flags and type.
    void Reset();
    // Called by the allocator when it resizes its buffers.
    void SetBuffer(BYTE* buffer, LONG length);

  private:
    CMemAllocator* m_allocator;
    std::atomic<LONG> m_ref{0};
    BYTE* m_buffer;
    LONG m_size;
    LONG m_actual = 0;
    bool m_hasStart = false;
    bool m_hasEnd = false;
    bool m_hasMediaTime = false;
    bool m_sync = false;
    bool m_preroll = false;
    bool m_discontinuity = false;
    REFERENCE_TIME m_start = 0;
    REFERENCE_TIME m_end = 0;
    LONGLONG m_mediaStart = 0;
    LONGLONG m_mediaEnd = 0;
    AM_MEDIA_TYPE* m_type = nullptr;
};

// Copies what describes a sample's data, not the data: its times, media times, sync point,
// discontinuity and preroll flags, and a changed media type.
HRESULT CopySampleProperties(IMediaSample* from, IMediaSample* to);

// The memory allocator: a fixed set of equal buffers, lent out by GetBuffer and returned by
// the samples' last Release. Any thread may call any method.
class CMemAllocator : public CUnknown, public IMemAllocator {
  public:
    CMemAllocator(const char* name, IUnknown* outer, HRESULT* result);
    ~CMemAllocator() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Takes the allocator lock.
    HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
    // Allocates the buffers; a second Commit does nothing.
    HRESULT Commit() override;
    // Wakes every waiting GetBuffer; buffers still out are freed when they come back.
    HRESULT Decommit() override;
    // Waits on the allocator's condition without any other lock held by the allocator.
    HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override;
    // Called by a sample's last Release, on whatever thread releases it; E_INVALIDARG for a
    // sample that is not out of this allocator.
    HRESULT ReleaseBuffer(IMediaSample* sample) override;

  private:
    void FreeBuffersLocked();

    // The allocator lock: the leaf of every lock order (nothing is called out under it).
    std::mutex m_lock;
    std::condition_variable m_freed;
    ALLOCATOR_PROPERTIES m_props{0, 0, 1, 0};
    bool m_propsSet = false;
    bool m_committed = false;
    bool m_decommitPending = false;
    std::vector<BYTE> m_memory;
    std::vector<CMediaSample*> m_samples;
    std::vector<CMediaSample*> m_free;
    LONG m_outstanding = 0;
};
