#pragma once
// The built-in classes of this layer, as CoCreateInstance makes them (the layer registers
// each with CoRegisterBuiltinClass when it loads). Each creates an object, aggregated when
// `outer` is not null, and returns its `riid` interface.
#include "platform/filtergraph/Interfaces.h"

// CLSID_FilterGraph: IGraphBuilder, IFilterGraph, IMediaControl, IMediaEventEx, IMediaEvent,
// IMediaEventSink, IMediaSeeking, IMediaFilter.
HRESULT CreateFilterGraph(IUnknown* outer, REFIID riid, void** ppv);
// CLSID_InfTee: one input "Input", outputs "Output1", "Output2", ... (a new free one each time
// one connects).
HRESULT CreateInfTee(IUnknown* outer, REFIID riid, void** ppv);
// CLSID_FileWriter: IFileSinkFilter2; input pin "in", which also offers IStream.
HRESULT CreateFileWriter(IUnknown* outer, REFIID riid, void** ppv);
// CLSID_WavParser: input "input pin" (pull, IAsyncReader), output "output".
HRESULT CreateWavParser(IUnknown* outer, REFIID riid, void** ppv);
// CLSID_SystemDeviceEnum: ICreateDevEnum.
HRESULT CreateSystemDeviceEnum(IUnknown* outer, REFIID riid, void** ppv);
