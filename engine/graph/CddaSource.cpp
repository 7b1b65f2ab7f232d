#include "engine/graph/CddaSource.h"

// The CD reader is not part of this build yet: a ".cda" track that the outside filter does not
// serve fails at the reader's construction.
HRESULT CreateOwnCddaReader(IBaseFilter** reader) {
    if (!reader) return E_POINTER;
    *reader = nullptr;
    return E_NOTIMPL;
}
