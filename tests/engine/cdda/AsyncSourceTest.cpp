/*
 * Tests an asynchronous pull source through the IAsyncReader of its output pin, over a test stream
 * whose bytes can be computed from their position. Samples are queued with Request and collected
 * with WaitForNext, or read directly with SyncRead and SyncReadAligned. Byte ranges travel as
 * sample times, with 10,000,000 time units to a byte. The stream can cut short or fail a read,
 * report a discontinuity, or hold reads at a latch while the test acts. The final tests cover
 * connecting, allocators and the answers of filter and pin.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "tests/engine/cdda/PullTestSupport.h"

namespace {

constexpr DWORD kWait = 30000;  // ms; only to end a hang

// One source over a test stream, reached as the downstream parser reaches it.
struct Source {
    // The filter's constructor reports through hr, which is checked with EXPECT because ASSERT
    // cannot be used in a constructor.
    Source(LONGLONG size, DWORD alignment) : stream(size, alignment) {
        HRESULT hr = S_OK;
        filter = new TestAsyncSource(&stream, &hr);
        EXPECT_EQ(hr, S_OK);
        holder = static_cast<IBaseFilter*>(filter);
        EXPECT_EQ(filter->Output()->QueryInterface(IID_PPV_ARGS(&reader)), S_OK);
    }
    // Declared first so that it is destroyed last: reader and holder let go of the filter before
    // the stream it reads from disappears.
    MemoryStream stream;
    // Holds no reference; the pointer is good only while holder or reader keeps the filter alive.
    TestAsyncSource* filter;
    CComPtr<IBaseFilter> holder;
    CComPtr<IAsyncReader> reader;
};

// Compares with the byte the stream defines for each position. A length of 0 matches trivially, so
// callers check the sample's actual length as well.
bool BytesMatch(const BYTE* data, LONGLONG position, LONG length) {
    for (LONG i = 0; i < length; ++i)
        if (data[i] != StreamByte(position + i)) return false;
    return true;
}

TEST(AsyncSource, QueuedRequestsComeBackInOrderWithBytesSampleAndUserValue) {
    Source source(100000, 1);
    // The positions requested below are 0, 40000 and 777, so results sorted by position would be
    // told apart from results in request order.
    TestSample a(1000), b(1000), c(500);
    a.SetBytes(0, 1000);
    b.SetBytes(40000, 1000);
    c.SetBytes(777, 500);
    ASSERT_EQ(source.reader->Request(&a, 11), S_OK);
    ASSERT_EQ(source.reader->Request(&b, 22), S_OK);
    ASSERT_EQ(source.reader->Request(&c, 33), S_OK);
    struct Expect {
        TestSample* sample;
        DWORD_PTR user;
        LONGLONG position;
        LONG length;
    };
    const Expect expected[] = {{&a, 11, 0, 1000}, {&b, 22, 40000, 1000}, {&c, 33, 777, 500}};
    for (const Expect& e : expected) {
        IMediaSample* sample = nullptr;
        DWORD_PTR user = 0;
        ASSERT_EQ(source.reader->WaitForNext(kWait, &sample, &user), S_OK) << "user " << e.user;
        EXPECT_EQ(sample, e.sample) << "user " << e.user;
        EXPECT_EQ(user, e.user);
        EXPECT_EQ(e.sample->Actual(), e.length) << "user " << e.user;
        EXPECT_TRUE(BytesMatch(e.sample->Buffer(), e.position, e.length)) << "user " << e.user;
        EXPECT_EQ(e.sample->Refs(), 1) << "the queue holds no reference";
    }

    // Nothing left: a zero timeout answers at once, with no sample.
    IMediaSample* sample = &a;
    DWORD_PTR user = 0;
    EXPECT_EQ(source.reader->WaitForNext(0, &sample, &user), VFW_E_TIMEOUT);
    EXPECT_EQ(sample, nullptr);

    LONGLONG total = 0, available = 0;
    EXPECT_EQ(source.reader->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 100000);
    EXPECT_EQ(available, 100000);
}

TEST(AsyncSource, RequestPastTheEndIsShortenedToTheSize) {
    struct Row {
        const char* name;
        LONGLONG size;
        DWORD alignment;
        LONGLONG position;
        LONGLONG length;
        LONG sampleSize;
        LONGLONG stopByte;  // the sample's stop time after the request, in bytes
        HRESULT result;
        LONG actual;
    };
    // The end is cut to the stream size rounded up to the alignment. With size 1002 and alignment
    // 4, a request for 1000 to 1008 stops at 1004, and 2 bytes are really there. With size 1000, a
    // request for 950 to 1150 becomes 50 bytes and fits a 100-byte buffer, so the cut must come
    // before the buffer check. A start at the end gives 0 bytes and success; a start beyond it
    // fails.
    const Row rows[] = {
        {"inside", 1000, 1, 100, 200, 200, 300, S_OK, 200},
        {"past the end", 1000, 1, 900, 200, 200, 1000, S_OK, 100},
        {"rounded up to the alignment", 1002, 4, 1000, 8, 8, 1004, S_OK, 2},
        {"ends on an aligned size", 1000, 4, 996, 8, 8, 1000, S_OK, 4},
        {"larger than the buffer but shortened to fit", 1000, 1, 950, 200, 100, 1000, S_OK, 50},
        {"at the end", 1000, 1, 1000, 100, 100, 1000, S_OK, 0},
        {"past the end entirely", 1000, 1, 1200, 100, 100, 1200, E_FAIL, 0},
    };
    for (const Row& row : rows) {
        Source source(row.size, row.alignment);
        TestSample sample(row.sampleSize);
        sample.SetBytes(row.position, row.length);
        // Accepted in each row, even the one whose read fails; that failure arrives only through
        // WaitForNext.
        ASSERT_EQ(source.reader->Request(&sample, 1), S_OK) << row.name;
        EXPECT_EQ(sample.Start(), row.position * 10000000) << row.name;
        // The shortening is written back into the sample as a new stop time, while the start stays
        // as it was.
        EXPECT_EQ(sample.Stop(), row.stopByte * 10000000) << row.name;
        IMediaSample* done = nullptr;
        DWORD_PTR user = 0;
        EXPECT_EQ(source.reader->WaitForNext(kWait, &done, &user), row.result) << row.name;
        // A failed request also hands its sample back, so the caller can reuse or release it.
        EXPECT_EQ(done, &sample) << row.name;
        if (SUCCEEDED(row.result)) {
            EXPECT_EQ(sample.Actual(), row.actual) << row.name;
            EXPECT_TRUE(BytesMatch(sample.Buffer(), row.position, row.actual)) << row.name;
        }
    }
}

TEST(AsyncSource, ShortReadInsideTheStreamFailsQueuedAndIsReportedSynchronously) {
    Source source(100000, 1);
    // A read at this position delivers half of what was asked, here 500 of 1000 bytes, though the
    // stream goes on well beyond it.
    source.stream.ShortReadAt(2000);
    TestSample sample(1000);
    sample.SetBytes(2000, 1000);
    ASSERT_EQ(source.reader->Request(&sample, 5), S_OK);
    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    // For a queued request a short read inside the stream is an error, while the synchronous calls
    // below report it as S_FALSE and keep the bytes that arrived.
    EXPECT_EQ(source.reader->WaitForNext(kWait, &done, &user), E_FAIL);
    EXPECT_EQ(done, &sample);

    std::vector<BYTE> buffer(1000);
    EXPECT_EQ(source.reader->SyncRead(2000, 1000, buffer.data()), S_FALSE);
    TestSample sync(1000);
    sync.SetBytes(2000, 1000);
    EXPECT_EQ(source.reader->SyncReadAligned(&sync), S_FALSE);
    EXPECT_EQ(sync.Actual(), 500);
    EXPECT_TRUE(BytesMatch(sync.Buffer(), 2000, 500));

    // A failing read is the request's result.
    source.stream.FailReadAt(3000);
    // The same sample may be queued again because WaitForNext has already returned it.
    sample.SetBytes(3000, 1000);
    ASSERT_EQ(source.reader->Request(&sample, 6), S_OK);
    EXPECT_EQ(source.reader->WaitForNext(kWait, &done, &user), E_FAIL);
    EXPECT_EQ(user, 6u);
}

TEST(AsyncSource, RequestsThatDoNotFitTheSamplesBufferAreRefusedUnchanged) {
    struct Row {
        const char* name;
        bool setTimes;
        REFERENCE_TIME start;
        REFERENCE_TIME stop;
        HRESULT result;
    };
    // Reference time counts units of 100 nanoseconds, so one byte is written as one second.
    constexpr REFERENCE_TIME kByte = 10000000;
    // The last row asks for 4,294,967,306 bytes. Cut to 32 bits that is 10, which would fit the
    // 1000-byte buffer, so the length has to be compared in 64 bits.
    const Row rows[] = {
        {"no times", false, 0, 0, VFW_E_SAMPLE_TIME_NOT_SET},
        {"negative start", true, -kByte, 100 * kByte, E_INVALIDARG},
        {"stop before start", true, 500 * kByte, 400 * kByte, E_INVALIDARG},
        {"one byte more than the buffer", true, 0, 1001 * kByte, VFW_E_BUFFER_OVERFLOW},
        {"a length that wraps to 10 in 32 bits", true, 0, ((1LL << 32) + 10) * kByte, VFW_E_BUFFER_OVERFLOW},
    };
    // At 16 GB the stream is longer than the largest request below, so no row is shortened to fit
    // before its length is checked.
    Source source(1LL << 34, 1);
    for (const Row& row : rows) {
        TestSample sample(1000);
        if (row.setTimes) {
            REFERENCE_TIME start = row.start, stop = row.stop;
            sample.SetTime(&start, &stop);
        }
        EXPECT_EQ(source.reader->Request(&sample, 1), row.result) << row.name;
        EXPECT_EQ(source.reader->SyncReadAligned(&sample), row.result) << row.name;
        EXPECT_EQ(sample.Start(), row.setTimes ? row.start : 0) << row.name;
        EXPECT_EQ(sample.Stop(), row.setTimes ? row.stop : 0) << row.name;
        // The -1 and the 0xEE below are what an untouched test sample holds; other values would
        // mean the refused call had written to it.
        EXPECT_EQ(sample.Actual(), -1) << row.name;
        EXPECT_EQ(sample.Buffer()[0], 0xEE) << row.name;
    }
    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    EXPECT_EQ(source.reader->WaitForNext(0, &done, &user), VFW_E_TIMEOUT) << "nothing was queued";
    // Covers the synchronous calls too: they were refused before reaching the stream.
    EXPECT_EQ(source.stream.ReadsEntered(), 0);
}

TEST(AsyncSource, FlushWaitsForTheReadInProgressAndHandsBackQueuedRequestsUnperformed) {
    Source source(100000, 1);
    // Closed before the first request, so the worker is sure to stop inside that read.
    source.stream.CloseLatch();
    TestSample first(100), second(100), third(100);
    first.SetBytes(0, 100);
    second.SetBytes(100, 100);
    third.SetBytes(200, 100);
    ASSERT_EQ(source.reader->Request(&first, 1), S_OK);
    ASSERT_EQ(source.reader->Request(&second, 2), S_OK);
    ASSERT_EQ(source.reader->Request(&third, 3), S_OK);
    // Without this wait the flush could start before the worker takes the first request, and all
    // three would come back unperformed.
    ASSERT_TRUE(source.stream.WaitForReadsEntered(1));

    std::atomic<bool> flushed{false};
    // BeginFlush blocks until the read in progress ends, so it needs its own thread while this one
    // checks the state and opens the latch.
    std::thread flusher([&] {
        source.reader->BeginFlush();
        flushed = true;
    });
    // The flush hands the queued requests back unperformed at once; the one being read it
    // waits for.
    std::map<DWORD_PTR, HRESULT> results;
    // Results are filed by user value, so the test does not depend on the order in which the two
    // come back.
    for (int i = 0; i < 2; ++i) {
        IMediaSample* done = nullptr;
        DWORD_PTR user = 0;
        HRESULT r = source.reader->WaitForNext(kWait, &done, &user);
        results[user] = r;
    }
    EXPECT_EQ(results[2], VFW_E_TIMEOUT);
    EXPECT_EQ(results[3], VFW_E_TIMEOUT);
    TestSample probe(10);
    probe.SetBytes(0, 10);
    // Two requests have come back by now, so the flush has certainly begun and the refusal does
    // not depend on timing.
    EXPECT_EQ(source.reader->Request(&probe, 99), VFW_E_WRONG_STATE);
    // Gives a flush that does not wait the time to return. A slow machine could hide such a
    // mistake but cannot make a correct flush fail here.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(flushed) << "BeginFlush returned while a read was in progress";
    // Has to come before the join, since the flushing thread waits for the read that the latch
    // holds.
    source.stream.OpenLatch();
    flusher.join();
    EXPECT_TRUE(flushed);
    EXPECT_EQ(source.stream.ReadsEntered(), 1) << "queued requests must not be performed";

    IMediaSample* last = nullptr;
    DWORD_PTR lastUser = 0;
    // The read that was under way finished normally, and its result can still be collected during
    // the flush.
    EXPECT_EQ(source.reader->WaitForNext(kWait, &last, &lastUser), S_OK);
    EXPECT_EQ(lastUser, 1u);
    EXPECT_EQ(last, &first);
    EXPECT_TRUE(BytesMatch(first.Buffer(), 0, 100));
    EXPECT_EQ(second.Buffer()[0], 0xEE);

    // Flushing with nothing left: WaitForNext does not block, even without a timeout.
    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    EXPECT_EQ(source.reader->WaitForNext(INFINITE, &done, &user), VFW_E_WRONG_STATE);
    EXPECT_EQ(done, nullptr);

    EXPECT_EQ(source.reader->EndFlush(), S_OK);
    // After EndFlush the source takes requests again, including a sample that the flush had handed
    // back.
    ASSERT_EQ(source.reader->Request(&second, 2), S_OK);
    EXPECT_EQ(source.reader->WaitForNext(kWait, &done, &user), S_OK);
    EXPECT_TRUE(BytesMatch(second.Buffer(), 100, 100));
}

TEST(AsyncSource, AlignedReadsRefuseMisalignedPositionsLengthsAndBuffers) {
    struct Row {
        DWORD alignment;
        LONGLONG position;
        LONG length;
        LONG bufferOffset;
        HRESULT result;
    };
    // Position, length and buffer address must each be a multiple of the alignment, and the rows
    // break one of them at a time: position 2, length 6 and buffer offset 1 against 4, and
    // position 1000 against 512. Alignment 1 accepts everything, such as position 3 with length 7.
    const Row rows[] = {
        {4, 0, 8, 0, S_OK},           {4, 2, 8, 0, VFW_E_BADALIGN},
        {4, 0, 6, 0, VFW_E_BADALIGN}, {4, 0, 8, 1, VFW_E_BADALIGN},
        {4, 4096, 4, 0, S_OK},        {1, 3, 7, 1, S_OK},
        {512, 1024, 512, 0, S_OK},    {512, 1000, 512, 0, VFW_E_BADALIGN},
    };
    for (const Row& row : rows) {
        Source source(100000, row.alignment);
        std::string name = "alignment " + std::to_string(row.alignment) + ", position " + std::to_string(row.position) +
                           ", length " + std::to_string(row.length) + ", offset " + std::to_string(row.bufferOffset);
        TestSample sample(row.length, row.bufferOffset);
        sample.SetBytes(row.position, row.length);
        EXPECT_EQ(source.reader->Request(&sample, 1), row.result) << name;
        // A refused request was never queued, so waiting for it would last the whole timeout.
        if (row.result == S_OK) {
            IMediaSample* done = nullptr;
            DWORD_PTR user = 0;
            EXPECT_EQ(source.reader->WaitForNext(kWait, &done, &user), S_OK) << name;
            EXPECT_TRUE(BytesMatch(sample.Buffer(), row.position, row.length)) << name;
        }
        EXPECT_EQ(source.reader->SyncReadAligned(&sample), row.result) << name;
        // The plain synchronous read takes any position, length and buffer.
        EXPECT_EQ(source.reader->SyncRead(row.position, row.length, sample.Buffer()), S_OK) << name;
        EXPECT_TRUE(BytesMatch(sample.Buffer(), row.position, row.length)) << name;
    }
}

TEST(AsyncSource, DiscontinuityFromTheStreamMarksTheSample) {
    Source source(10000, 1);
    // Marks the read that starts at byte 500; the sample that starts at 0 must stay unmarked.
    source.stream.DiscontinuityAt(500);
    TestSample plain(100), marked(100);
    plain.SetBytes(0, 100);
    marked.SetBytes(500, 100);
    ASSERT_EQ(source.reader->Request(&plain, 1), S_OK);
    ASSERT_EQ(source.reader->Request(&marked, 2), S_OK);
    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    EXPECT_EQ(source.reader->WaitForNext(kWait, &done, &user), S_OK);
    EXPECT_EQ(source.reader->WaitForNext(kWait, &done, &user), S_OK);
    // Checked after both waits, because the samples belong to the worker until they are returned.
    EXPECT_FALSE(plain.Discontinuity());
    EXPECT_TRUE(marked.Discontinuity());
    // A discontinuity is only a mark: the read still succeeds with its full length.
    EXPECT_EQ(marked.Actual(), 100);
}

TEST(AsyncSource, DestructionJoinsTheWorkerWithReadsQueuedAndInProgress) {
    // On the heap so that the filter can be let go from another thread while the struct and its
    // stream live on until the delete.
    auto* source = new Source(100000, 1);
    source->stream.CloseLatch();
    TestSample samples[3] = {TestSample(100), TestSample(100), TestSample(100)};
    for (int i = 0; i < 3; ++i) {
        samples[i].SetBytes(i * 100, 100);
        ASSERT_EQ(source->reader->Request(&samples[i], static_cast<DWORD_PTR>(i)), S_OK);
    }
    // Makes sure the worker is inside a read with two more requests queued before the filter is
    // released.
    ASSERT_TRUE(source->stream.WaitForReadsEntered(1));

    // The stream outlives the filter; the filter goes with its last reference.
    MemoryStream* stream = &source->stream;
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        source->reader.Release();
        // The last reference: the filter's destructor runs here and waits for the worker, which
        // the latch is holding.
        source->holder.Release();
        destroyed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(destroyed) << "the filter went while its worker was still reading";
    stream->OpenLatch();
    destroyer.join();
    // Only the first read took place; the two queued ones were dropped, and the check below shows
    // that no reference to a sample was left behind.
    EXPECT_EQ(stream->ReadsEntered(), 1);
    for (TestSample& s : samples) EXPECT_EQ(s.Refs(), 1);
    // Release has already emptied both smart pointers, so this does not release the filter a
    // second time.
    delete source;
}

TEST(AsyncSource, ConnectsOnlyToAPinThatReadsThroughIAsyncReader) {
    struct Row {
        const char* name;
        bool offer;
        GUID major;
        GUID subtype;
        bool asks;
        HRESULT result;
    };
    const Row rows[] = {
        {"stream, asking pin", true, MEDIATYPE_Stream, MEDIASUBTYPE_WAVE, true, S_OK},
        {"stream, any subtype", true, MEDIATYPE_Stream, GUID_NULL, true, S_OK},
        {"pin that never asks", true, MEDIATYPE_Stream, MEDIASUBTYPE_WAVE, false, VFW_E_NO_TRANSPORT},
        {"nothing offered", false, GUID_NULL, GUID_NULL, true, E_FAIL},
        {"type the pin refuses", true, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, true, E_FAIL},
    };
    for (const Row& row : rows) {
        Source source(1000, 1);
        if (row.offer) source.filter->Offer(row.major, row.subtype);
        auto* sink = new TestPullFilter(row.asks);
        CComPtr<IBaseFilter> sinkHolder(sink);
        HRESULT hr = source.filter->Output()->Connect(sink->Input(), nullptr);
        // E_FAIL in the table stands for any failure code, since the exact one is not fixed here.
        // The missing transport is compared exactly.
        if (row.result == E_FAIL) {
            EXPECT_TRUE(FAILED(hr)) << row.name << ": " << std::hex << hr;
        } else {
            EXPECT_EQ(hr, row.result) << row.name;
        }
        CComPtr<IPin> connected;
        // After a refused connection the output pin must be left unconnected, with no half-made
        // link.
        EXPECT_EQ(source.filter->Output()->ConnectedTo(&connected) == S_OK, row.result == S_OK) << row.name;
        if (row.result == S_OK) {
            EXPECT_EQ(connected.get(), static_cast<IPin*>(sink->Input())) << row.name;
            EXPECT_TRUE(sink->Input()->reader) << row.name;
            // Disconnect undoes only the side it is called on, and each connected pin holds a
            // reference to the other, so both calls are needed before the filters can go.
            source.filter->Output()->Disconnect();
            sink->Input()->Disconnect();
        }
    }

    // The offered subtype GUID_NULL takes any subtype of the major type, and no other major type.
    Source source(1000, 1);
    source.filter->Offer(MEDIATYPE_Stream, GUID_NULL);
    CMediaType probe;
    probe.SetType(&MEDIATYPE_Stream);
    probe.SetSubtype(&MEDIASUBTYPE_PCM);
    EXPECT_EQ(source.filter->Output()->QueryAccept(&probe), S_OK);
    probe.SetType(&MEDIATYPE_Audio);
    EXPECT_EQ(source.filter->Output()->QueryAccept(&probe), S_FALSE);

    // Nothing offered matches nothing, not even an empty type.
    Source empty(1000, 1);
    CMediaType none;
    EXPECT_EQ(empty.filter->Output()->QueryAccept(&none), S_FALSE);
}

TEST(AsyncSource, RequestAllocatorKeepsTheStreamsAlignment) {
    struct Row {
        LONG requested;
        bool preferred;
        LONG granted;
    };
    // The stream asks for 16, and the larger of that and the caller's wish is granted: 8 becomes
    // 16, while 32 and 64 stay. This holds for an allocator the caller supplies as well.
    const Row rows[] = {{0, false, 16}, {8, false, 16}, {32, false, 32}, {0, true, 16}, {64, true, 64}};
    for (const Row& row : rows) {
        std::string name = "requested " + std::to_string(row.requested) + (row.preferred ? ", preferred" : "");
        Source source(100000, 16);
        CComPtr<IMemAllocator> preferred;
        if (row.preferred) {
            HRESULT hr = S_OK;
            auto* made = new CMemAllocator("preferred", nullptr, &hr);
            // A new allocator starts with no references; this query adds the one that preferred
            // owns.
            ASSERT_EQ(made->NonDelegatingQueryInterface(IID_PPV_ARGS(&preferred)), S_OK);
        }
        // Two buffers of 4096 bytes, then the alignment under test and no prefix.
        ALLOCATOR_PROPERTIES props{2, 4096, row.requested, 0};
        CComPtr<IMemAllocator> actual;
        ASSERT_EQ(source.reader->RequestAllocator(preferred, &props, &actual), S_OK) << name;
        EXPECT_EQ(props.cbAlign, row.requested) << name << ": the caller's properties stay";
        if (row.preferred) {
            // An allocator offered by the caller must be the very one returned, not a replacement.
            EXPECT_EQ(actual.get(), preferred.get()) << name;
        }
        ALLOCATOR_PROPERTIES got{};
        ASSERT_EQ(actual->GetProperties(&got), S_OK);
        EXPECT_EQ(got.cbAlign, row.granted) << name;
        // GetBuffer hands out samples only after Commit.
        ASSERT_EQ(actual->Commit(), S_OK);
        IMediaSample* sample = nullptr;
        ASSERT_EQ(actual->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        BYTE* pointer = nullptr;
        sample->GetPointer(&pointer);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pointer) % static_cast<std::uintptr_t>(row.granted), 0u) << name;
        // 4096 bytes from position 0 is a multiple of 16, so the aligned read depends only on the
        // buffer's address.
        REFERENCE_TIME start = 0, stop = 4096LL * 10000000;
        sample->SetTime(&start, &stop);
        EXPECT_EQ(source.reader->SyncReadAligned(sample), S_OK) << name;
        EXPECT_TRUE(BytesMatch(pointer, 0, 4096)) << name;
        // GetBuffer gave this reference to the caller, who returns the buffer by releasing it
        // before the allocator is decommitted.
        sample->Release();
        actual->Decommit();
    }
}

TEST(AsyncSource, FilterAndPinAnswerAsAPullSource) {
    Source source(1000, 1);
    CComPtr<IAMFilterMiscFlags> flags;
    ASSERT_EQ(source.holder->QueryInterface(IID_PPV_ARGS(&flags)), S_OK);
    EXPECT_EQ(flags->GetMiscFlags(), AM_FILTER_MISC_FLAGS_IS_SOURCE);
    EXPECT_EQ(source.filter->GetPinCount(), 1);
    EXPECT_EQ(source.filter->GetPin(1), nullptr);
    EXPECT_EQ(source.filter->GetPin(-1), nullptr);

    IPin* pin = source.filter->Output();
    LPWSTR id = nullptr;
    ASSERT_EQ(pin->QueryId(&id), S_OK);
    EXPECT_EQ(std::u16string(id), u"Output");
    // QueryId allocates the string, and the caller has to free it.
    CoTaskMemFree(id);
    PIN_DIRECTION dir = PINDIR_INPUT;
    pin->QueryDirection(&dir);
    EXPECT_EQ(dir, PINDIR_OUTPUT);

    source.filter->Offer(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE);
    auto* base = static_cast<CAsyncSourcePin*>(source.filter->GetPin(0));
    CMediaType mt;
    // Just one type is offered, so index 0 is the only valid one: below it is an argument error,
    // above it the end of the list.
    EXPECT_EQ(base->GetMediaType(-1, &mt), E_INVALIDARG);
    EXPECT_EQ(base->GetMediaType(1, &mt), VFW_S_NO_MORE_ITEMS);
    ASSERT_EQ(base->GetMediaType(0, &mt), S_OK);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Stream);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_WAVE);

    // Null pointers are refused, not followed.
    EXPECT_EQ(source.holder->QueryInterface(IID_IAMFilterMiscFlags, nullptr), E_POINTER);
    EXPECT_EQ(pin->QueryInterface(IID_IAsyncReader, nullptr), E_POINTER);
    EXPECT_EQ(source.reader->Request(nullptr, 0), E_POINTER);
    EXPECT_EQ(source.reader->SyncReadAligned(nullptr), E_POINTER);
    EXPECT_EQ(source.reader->SyncRead(0, 10, nullptr), E_POINTER);
    EXPECT_EQ(source.reader->Length(nullptr, nullptr), E_POINTER);
    IMediaSample* sample = nullptr;
    EXPECT_EQ(source.reader->WaitForNext(0, nullptr, nullptr), E_POINTER);
    // Both output pointers are required; a valid one for the sample alone is not enough.
    EXPECT_EQ(source.reader->WaitForNext(0, &sample, nullptr), E_POINTER);
    EXPECT_EQ(source.reader->RequestAllocator(nullptr, nullptr, nullptr), E_POINTER);
    // The address only serves as a non-null buffer. The negative length is refused, so nothing is
    // written there.
    EXPECT_EQ(source.reader->SyncRead(0, -1, reinterpret_cast<BYTE*>(&sample)), E_INVALIDARG);
}

}  // namespace
