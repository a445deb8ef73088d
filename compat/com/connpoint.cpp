/*
 * Lets one client sink attach to a container object, holding a single reference on it under a
 * mutex. Advise checks that the sink answers for the point's interface, stores it and passes it to
 * the change callback. Unadvise with cookie 1 takes it out, reports null and then releases it.
 * disconnect, which the destructor also runs, drops the sink without any callback.
 */
#include "compat/com/connpoint.h"

#include <utility>

namespace com {

SingleSinkConnectionPoint::SingleSinkConnectionPoint(IConnectionPointContainer& container, const IID& sinkIid,
                                                     SinkChanged changed)
    : container_(container), sinkIid_(sinkIid), changed_(std::move(changed))
{
}

SingleSinkConnectionPoint::~SingleSinkConnectionPoint() { disconnect(); }

HRESULT SingleSinkConnectionPoint::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (riid != IUnknown::iid && riid != IConnectionPoint::iid)
        return E_NOINTERFACE;
    // The reference is counted on the container, because AddRef forwards there.
    AddRef();
    *ppv = static_cast<IConnectionPoint*>(this);
    return S_OK;
}

HRESULT SingleSinkConnectionPoint::GetConnectionInterface(IID* pIID)
{
    if (!pIID)
        return E_POINTER;
    *pIID = sinkIid_;
    return S_OK;
}

HRESULT SingleSinkConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC)
{
    if (!ppCPC)
        return E_POINTER;
    container_.AddRef();
    *ppCPC = &container_;
    return S_OK;
}

HRESULT SingleSinkConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie)
{
    // The cookie is zeroed first, so every failing path leaves the caller a cookie of 0.
    if (pdwCookie)
        *pdwCookie = 0;
    if (!pUnkSink || !pdwCookie)
        return E_POINTER;
    // A sink without the interface of this point could never be called:
    // connected, it would leave the client waiting for calls that never come.
    ComPtr<IUnknown> callable;
    if (pUnkSink->QueryInterface(sinkIid_, callable.putVoid()) != S_OK || !callable)
        return CONNECT_E_CANNOTCONNECT;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Only one sink is taken at a time; a second Advise fails until Unadvise.
        if (sink_)
            return CONNECT_E_ADVISELIMIT;
        pUnkSink->AddRef();
        sink_ = pUnkSink;
    }
    *pdwCookie = Cookie;
    if (changed_)
        changed_(pUnkSink);
    return S_OK;
}

HRESULT SingleSinkConnectionPoint::Unadvise(DWORD dwCookie)
{
    IUnknown* old = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Any cookie but Cookie, or a second Unadvise, finds no connection.
        if (dwCookie != Cookie || !sink_)
            return CONNECT_E_NOCONNECTION;
        old = std::exchange(sink_, nullptr);
    }
    if (changed_)
        changed_(nullptr);
    // The reference is dropped only after the callback has seen null, and outside the lock.
    old->Release();
    return S_OK;
}

HRESULT SingleSinkConnectionPoint::EnumConnections(IEnumConnections** ppEnum)
{
    if (ppEnum)
        *ppEnum = nullptr;
    return E_NOTIMPL;
}

void SingleSinkConnectionPoint::disconnect()
{
    IUnknown* old = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        old = std::exchange(sink_, nullptr);
    }
    if (old)
        old->Release();
}

} // namespace com
