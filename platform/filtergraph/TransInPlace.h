#pragma once
// CTransInPlaceFilter: pins "Input" and "Output"; each sample is modified in the upstream's
// buffer and the same sample is passed on. The downstream pin is offered the input's
// allocator; a copy is made only when that buffer is read-only (or the downstream pin refused
// the shared allocator).
#include "platform/filtergraph/Transform.h"

class CTransInPlaceFilter;

class CTransInPlaceInputPin : public CTransformInputPin {
  public:
    CTransInPlaceInputPin(const char* objectName, CTransInPlaceFilter* filter, HRESULT* result, LPCWSTR pinName);
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;

  protected:
    CTransInPlaceFilter* m_pTIPFilter;
};

class CTransInPlaceOutputPin : public CTransformOutputPin {
  public:
    CTransInPlaceOutputPin(const char* objectName, CTransInPlaceFilter* filter, HRESULT* result, LPCWSTR pinName);
    // Offers the input's type; accepts what the input connection carries.
    HRESULT GetMediaType(int position, CMediaType* mt) override;
    HRESULT CheckMediaType(const CMediaType* mt) override;
    // Hands the input's allocator downstream (read-only as the input's is), else its own.
    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    // True when the downstream pin works in the input's buffers.
    BOOL UsesInputAllocator() const { return m_usesInputAllocator; }

  protected:
    CTransInPlaceFilter* m_pTIPFilter;
    BOOL m_usesInputAllocator = FALSE;
};

class CTransInPlaceFilter : public CTransformFilter {
  public:
    // `modifiesData`: the transform writes into the samples (so read-only buffers are copied).
    CTransInPlaceFilter(const char* name, IUnknown* outer, REFCLSID clsid, HRESULT* result, bool modifiesData = true);

    CBasePin* GetPin(int n) override;

    // What an in-place transform supplies: one sample, modified where it lies.
    virtual HRESULT Transform(IMediaSample* sample) = 0;
    HRESULT CheckInputType(const CMediaType* mt) override = 0;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override { return S_OK; }
    // The types and buffers follow the input's connection.
    HRESULT GetMediaType(int position, CMediaType* mt) override { return E_UNEXPECTED; }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

    // On the streaming thread under the receive lock.
    HRESULT Receive(IMediaSample* sample) override;

    bool ModifiesData() const { return m_modifiesData; }

  protected:
    // A copy of `source` in a buffer of the output pin's allocator; null on failure.
    IMediaSample* Copy(IMediaSample* source);

    bool m_modifiesData;

  private:
    using CTransformFilter::Transform;
};
