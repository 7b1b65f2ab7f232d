// Registers this layer's built-in classes and the WAVE parser as an intermediate filter when
// the library loads.
#include "platform/com/Com.h"
#include "platform/filtergraph/Builtins.h"
#include "platform/filtergraph/Registration.h"

namespace {

struct Registrar {
    Registrar() {
        CoRegisterBuiltinClass(CLSID_FilterGraph, CreateFilterGraph);
        CoRegisterBuiltinClass(CLSID_InfTee, CreateInfTee);
        CoRegisterBuiltinClass(CLSID_FileWriter, CreateFileWriter);
        CoRegisterBuiltinClass(CLSID_WavParser, CreateWavParser);
        CoRegisterBuiltinClass(CLSID_SystemDeviceEnum, CreateSystemDeviceEnum);
        RegisterIntermediateFilter(u"Wave Parser",
                                   [](IBaseFilter** filter) { return CreateWavParser(nullptr, IID_PPV_ARGS(filter)); });
    }
};

const Registrar g_registrar;

}  // namespace
