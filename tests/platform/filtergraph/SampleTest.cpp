/*
 * Checks media types, samples and the memory allocator directly, without a graph. The allocator
 * tests follow the order the allocator demands: set the properties, commit, then take buffers.
 * Releasing a sample returns its buffer to the allocator, and the tests use very small pools so
 * that reuse and exhaustion can be forced.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <vector>

#include "TestFilters.h"

TEST(MediaType, WaveFormatIsTheEighteenPackedBytes) {
    CMediaType mt = MakePcmMediaType(44100, 2, 16);
    // The fields take 2 + 2 + 4 + 4 + 2 + 2 + 2 = 18 bytes; padding to a multiple of four would
    // make it 20.
    ASSERT_EQ(mt.FormatLength(), 18u);
    // The fields sit at the platform's offsets: rate at 4, block alignment at 12.
    DWORD rate = 0;
    WORD align = 0;
    std::memcpy(&rate, mt.Format() + 4, 4);
    std::memcpy(&align, mt.Format() + 12, 2);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(align, 4);
    WAVEFORMATEX wfx{};
    ASSERT_TRUE(mt.GetWaveFormat(&wfx));
    // 44100 frames of 4 bytes each, two channels of two bytes, give 176400 bytes a second.
    EXPECT_EQ(wfx.nAvgBytesPerSec, 176400u);
}

TEST(MediaType, CopiesOwnTheirFormatBlock) {
    CMediaType a = MakePcmMediaType(8000, 1, 16);
    CMediaType b(a);
    EXPECT_TRUE(a == b);
    EXPECT_NE(a.Format(), b.Format());
    // Byte 4 is the low byte of the rate, so 8000 (0x1F40) becomes 0x1F11 in b alone. If the two
    // shared a block, they would still compare equal.
    b.Format()[4] = 0x11;
    EXPECT_FALSE(a == b);

    AM_MEDIA_TYPE* heap = CreateMediaType(&a);
    ASSERT_NE(heap, nullptr);
    EXPECT_TRUE(CMediaType(*heap) == a);
    DeleteMediaType(heap);
}

TEST(MediaType, SetFormatFromItsOwnBlockKeepsTheBytes) {
    CMediaType mt = MakePcmMediaType(2, 44100, 16);
    // Copied beforehand, because SetFormat may replace the block that Format() points to.
    std::vector<BYTE> expected(mt.Format(), mt.Format() + 16);
    // A shorter copy of its own block: the old block must not be freed before the copy.
    ASSERT_TRUE(mt.SetFormat(mt.Format(), 16));
    ASSERT_EQ(mt.FormatLength(), 16u);
    EXPECT_EQ(0, std::memcmp(mt.Format(), expected.data(), 16));
}

TEST(MediaSample, TimesAndLengths) {
    HRESULT hr = S_OK;
    // A new allocator has no references yet. The non-delegating query takes the first one, which
    // this pointer then owns.
    CComPtr<IMemAllocator> allocator;
    (new CMemAllocator("test", nullptr, &hr))->NonDelegatingQueryInterface(IID_PPV_ARGS(&allocator));
    // One buffer of 100 bytes, alignment 1, no prefix. With a single buffer, the second GetBuffer
    // further down must hand out the same memory again.
    ALLOCATOR_PROPERTIES want{1, 100, 1, 0}, got{};
    ASSERT_EQ(allocator->SetProperties(&want, &got), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    CComPtr<IMediaSample> sample;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);

    REFERENCE_TIME start = 0, end = 0;
    EXPECT_EQ(sample->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
    REFERENCE_TIME s = 10, e = 20;
    sample->SetTime(&s, &e);
    EXPECT_EQ(sample->GetTime(&start, &end), S_OK);
    EXPECT_EQ(start, 10);
    EXPECT_EQ(end, 20);
    // A start without an end has a success code of its own, so code that compares with S_OK, as
    // the test renderer does, treats such a sample as untimed.
    sample->SetTime(&s, nullptr);
    EXPECT_EQ(sample->GetTime(&start, &end), VFW_S_NO_STOP_TIME);
    sample->SetTime(nullptr, nullptr);
    EXPECT_EQ(sample->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);

    LONGLONG ms = 0, me = 0;
    EXPECT_EQ(sample->GetMediaTime(&ms, &me), VFW_E_MEDIA_TIME_NOT_SET);
    LONGLONG a = 5, b = 6;
    sample->SetMediaTime(&a, &b);
    EXPECT_EQ(sample->GetMediaTime(&ms, &me), S_OK);
    EXPECT_EQ(ms, 5);

    EXPECT_EQ(sample->GetSize(), 100);
    EXPECT_EQ(sample->SetActualDataLength(100), S_OK);
    // One byte over the buffer size is refused, and the length set before stays in place.
    EXPECT_EQ(sample->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(sample->GetActualDataLength(), 100);

    // A sample that comes back and goes out again carries nothing of its last use.
    sample.Release();
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(sample->GetMediaTime(&ms, &me), VFW_E_MEDIA_TIME_NOT_SET);
    EXPECT_EQ(sample->GetActualDataLength(), 0);
}

TEST(MemAllocator, DecommitWakesABlockedGetBuffer) {
    HRESULT hr = S_OK;
    CComPtr<IMemAllocator> allocator;
    (new CMemAllocator("test", nullptr, &hr))->NonDelegatingQueryInterface(IID_PPV_ARGS(&allocator));
    ALLOCATOR_PROPERTIES want{1, 64, 1, 0}, got{};
    ASSERT_EQ(allocator->SetProperties(&want, &got), S_OK);
    IMediaSample* dummy = nullptr;
    EXPECT_EQ(allocator->GetBuffer(&dummy, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    ASSERT_EQ(allocator->Commit(), S_OK);
    CComPtr<IMediaSample> only;
    ASSERT_EQ(allocator->GetBuffer(&only, nullptr, nullptr, 0), S_OK);
    // The properties are fixed while the allocator is committed, even if the same values are
    // passed again.
    EXPECT_EQ(allocator->SetProperties(&want, &got), VFW_E_ALREADY_COMMITTED);

    // The only buffer is held by the test, so this call has to block. Should it get a sample after
    // all, the sample is released so that the pool isn't left short.
    auto waiter = std::async(std::launch::async, [&] {
        IMediaSample* second = nullptr;
        HRESULT result = allocator->GetBuffer(&second, nullptr, nullptr, 0);
        if (second) second->Release();
        return result;
    });
    // A timeout here shows the thread is still waiting, so the result that follows is caused by
    // Decommit.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    allocator->Decommit();
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), VFW_E_NOT_COMMITTED);

    // The buffer still out comes back after the decommit without harm; a new commit works.
    only.Release();
    ASSERT_EQ(allocator->Commit(), S_OK);
    // AM_GBF_NOWAIT turns a buffer lost in the decommit into a failed assertion instead of a test
    // that hangs.
    ASSERT_EQ(allocator->GetBuffer(&only, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
}

TEST(MemAllocator, BuffersAreAlignedAndReleasedBufferIsReused) {
    HRESULT hr = S_OK;
    CComPtr<IMemAllocator> allocator;
    (new CMemAllocator("test", nullptr, &hr))->NonDelegatingQueryInterface(IID_PPV_ARGS(&allocator));
    // 100 is not a multiple of 16: buffers laid end to end would start at offsets 0, 100 and 200,
    // and the last two would be misaligned.
    ALLOCATOR_PROPERTIES want{3, 100, 16, 0}, got{};
    ASSERT_EQ(allocator->SetProperties(&want, &got), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    std::vector<CComPtr<IMediaSample>> out(3);
    for (auto& s : out) {
        ASSERT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    }
    IMediaSample* extra = nullptr;
    // All three buffers are out, so without waiting the call reports a timeout at once.
    EXPECT_EQ(allocator->GetBuffer(&extra, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    out[1].Release();
    EXPECT_EQ(allocator->GetBuffer(&extra, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    extra->Release();
    // The sample is already back in the pool. Accepting it twice would let one buffer be handed to
    // two users.
    EXPECT_EQ(allocator->ReleaseBuffer(extra), E_INVALIDARG);
}
