#pragma once
// The desktop's web server: the service's pages, while polling runs, on all
// local addresses (a test gives 127.0.0.1). It is the server fieldgate runs
// (TWebServer), with the same bounds: deadlines, places per address, turns
// and the memory budget.

#include "core/clock.h"
#include "webserver/httpgate.h"

#include <memory>
#include <string>

namespace gw {
class TServiceContext;
class TWebPages;
class TWebServer;
} // namespace gw

namespace gw::desktop {

class TDesktopWebHandler;

class TDesktopWebServer {
public:
    TDesktopWebServer(TServiceContext& ctx, const std::string& dir, std::string address = "0.0.0.0",
                      const THttpLimits& limits = THttpLimits(), const TClock& clock = SystemClock());
    ~TDesktopWebServer();
    TDesktopWebServer(const TDesktopWebServer&) = delete;
    TDesktopWebServer& operator=(const TDesktopWebServer&) = delete;

    // Throws when it cannot listen, or for a port of 0.
    void Start(int Port_WebServ);
    // Joins every thread of the server.
    void Stop();
    int Port() const;

private:
    TServiceContext& ctx_;
    std::string address_;
    const THttpLimits limits_;
    const TClock& clock_;
    std::unique_ptr<TWebPages> pages_;
    std::unique_ptr<TDesktopWebHandler> handler_;
    std::unique_ptr<TWebServer> server_;
};

} // namespace gw::desktop
