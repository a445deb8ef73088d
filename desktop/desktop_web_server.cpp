#include "desktop/desktop_web_server.h"

#include "desktop/desktop_web_handler.h"
#include "desktop/web_answer.h"
#include "service/serviceinit.h"
#include "web/webpages.h"
#include "web/websnapshot.h"
#include "webserver/webserver.h"

#include <stdexcept>

namespace gw::desktop {

TDesktopWebServer::TDesktopWebServer(TServiceContext& ctx, const std::string& dir, std::string address,
                                     const THttpLimits& limits, const TClock& clock)
    : ctx_(ctx), address_(std::move(address)), limits_(limits), clock_(clock)
{
    // On the server's threads: the run and the station table are read
    // through WithRun, which holds them against the stop.
    const auto snapshot = [this](const TWebScope& scope) {
        return WithRun(ctx_, [&](TServiceRun* run) {
            if (!run || !ctx_.Process.Clients104)
                return TWebSnapshot();
            return TakeWebSnapshot(ctx_, &run->TagSignalList, &run->ArmSignals, LinkPrmnOf(ctx_), scope);
        });
    };
    // The tags a page will show, read from the run's census: the estimate
    // that orders the work.
    const auto tagCount = [this](const TWebScope& scope) {
        return WithRun(ctx_, [&](TServiceRun* run) -> std::size_t {
            if (!run)
                return 0;
            return CountWebTags(ctx_, &run->TagCensus, scope);
        });
    };
    pages_ = std::make_unique<TWebPages>(dir + "/", snapshot, "\n", tagCount);
    handler_ = std::make_unique<TDesktopWebHandler>(*pages_);
}

TDesktopWebServer::~TDesktopWebServer() { Stop(); }

void TDesktopWebServer::Start(int Port_WebServ)
{
    Stop();
    const int port = WebServerPort(Port_WebServ);
    if (port == 0)
        throw std::runtime_error("web server port " + std::to_string(Port_WebServ) + " gives port 0");
    // No request body is used: none is read.
    server_ = std::make_unique<TWebServer>(*handler_, 0, limits_, address_, static_cast<std::uint16_t>(port), clock_);
}

void TDesktopWebServer::Stop()
{
    if (!server_)
        return;
    server_->Stop();
    server_.reset();
}

int TDesktopWebServer::Port() const { return server_ ? server_->Port() : 0; }

} // namespace gw::desktop
