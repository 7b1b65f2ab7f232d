// regsvr: the self-registration runner. `regsvr LIBRARY` loads the server library and calls its
// DllRegisterServer; `regsvr -u LIBRARY` calls DllUnregisterServer. Prints the result; the exit
// status is 0 on success, 1 when the call fails, 2 on a usage error, 3 when the library or its
// entry point cannot be loaded.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/com/Com.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: regsvr [-u] LIBRARY\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool unregister = false;
    const char* library = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-u") == 0 && !unregister) {
            unregister = true;
        } else if (argv[i][0] == '-' || library) {
            return Usage();
        } else {
            library = argv[i];
        }
    }
    if (!library) return Usage();

    // The server writes the path it was loaded from into the registry, so it must be absolute.
    char* full = ::realpath(library, nullptr);
    if (!full) {
        std::fprintf(stderr, "regsvr: cannot load %s: %s\n", library, std::strerror(errno));
        return 3;
    }
    std::string path = full;
    std::free(full);

    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    CoInitialize(nullptr);
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        std::fprintf(stderr, "regsvr: cannot load %s: %s\n", path.c_str(), why ? why : "unknown error");
        CoUninitialize();
        return 3;
    }
    auto call = reinterpret_cast<DllRegisterServerFn>(::dlsym(handle, entry));
    if (!call) {
        std::fprintf(stderr, "regsvr: %s has no %s\n", path.c_str(), entry);
        ::dlclose(handle);
        CoUninitialize();
        return 3;
    }
    HRESULT hr = call();
    CoUninitialize();
    ::dlclose(handle);
    if (FAILED(hr)) {
        std::fprintf(stderr, "regsvr: %s in %s failed: 0x%08X\n", entry, path.c_str(), static_cast<unsigned>(hr));
        return 1;
    }
    std::printf("regsvr: %s in %s succeeded\n", entry, path.c_str());
    return 0;
}
