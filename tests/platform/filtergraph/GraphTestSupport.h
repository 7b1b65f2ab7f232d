/*
 * Builds a connected graph in one constructor call, so that a test can go straight to running,
 * seeking or waiting for events. The constructor reports failures through EXPECT, so a failed
 * connection marks the test but still leaves an object behind.
 */
#pragma once
// A graph of ramp source -> (optional half-span transform) -> test renderer, with the
// graph's control interfaces at hand.
#include <gtest/gtest.h>

#include "TestFilters.h"

struct Chain {
    CComPtr<IGraphBuilder> graph = NewGraph();
    CComPtr<IMediaControl> control;
    CComPtr<IMediaEventEx> events;
    CComPtr<IMediaSeeking> seeking;
    CComPtr<IMediaFilter> filter;
    CComPtr<CRampSource> source;
    CComPtr<CTestRenderer> renderer;
    CComPtr<IBaseFilter> middle;

    // `middle`, when given, goes between source and renderer.
    Chain(const RampOptions& ramp, const RendererOptions& render, IBaseFilter* middleFilter = nullptr) {
        // Create returns a pointer with one reference already counted for the caller. Attach takes
        // that reference over; a plain assignment would add a second one and leak the filter.
        source.Attach(CRampSource::Create(ramp));
        renderer.Attach(CTestRenderer::Create(render));
        middle = middleFilter;
        graph->QueryInterface(IID_PPV_ARGS(&control));
        graph->QueryInterface(IID_PPV_ARGS(&events));
        graph->QueryInterface(IID_PPV_ARGS(&seeking));
        graph->QueryInterface(IID_PPV_ARGS(&filter));
        EXPECT_EQ(graph->AddFilter(source, u"source"), S_OK);
        EXPECT_EQ(graph->AddFilter(renderer, u"renderer"), S_OK);
        if (middle) {
            EXPECT_EQ(graph->AddFilter(middle, u"middle"), S_OK);
            EXPECT_EQ(graph->Connect(source->Output(), PinOf(middle, PINDIR_INPUT)), S_OK);
            EXPECT_EQ(graph->Connect(PinOf(middle, PINDIR_OUTPUT), renderer->Input()), S_OK);
        } else {
            EXPECT_EQ(graph->Connect(source->Output(), renderer->Input()), S_OK);
        }
    }

    REFERENCE_TIME Position() {
        LONGLONG p = -1;
        EXPECT_EQ(seeking->GetCurrentPosition(&p), S_OK);
        return p;
    }

    HRESULT Seek(REFERENCE_TIME to) {
        return seeking->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    }
};

// Joins two little-endian bytes: 0x34, 0x12 gives 0x1234. The -1 for short data can't be mistaken
// for a ramp value, since those run from 0 to 0x7FFF.
inline int16_t FirstValue(const std::vector<BYTE>& data) {
    return data.size() >= 2 ? static_cast<int16_t>(data[0] | (data[1] << 8)) : -1;
}
