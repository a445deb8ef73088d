#pragma once
// How opcstation answers the requests of its web server: the pages and the
// static files of its web folder (DesktopWebAnswer), for GET, POST and HEAD
// alike (HEAD without the body). The configuration documents are refused
// (404). A request body is never used, so never read; any other method
// gets 405.

#include "webserver/webserver.h"

#include <cstddef>
#include <string>

namespace gw {
class TWebPages;
}

namespace gw::desktop {

class TDesktopWebHandler final : public TWebRequestHandler {
public:
    explicit TDesktopWebHandler(const TWebPages& pages) : pages_(pages) {}

    void HTTPCommandGet(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) const override;
    std::size_t AnswerEstimate(const std::string& method, const std::string& uri) const override;
    bool WantsBody(const Poco::Net::HTTPRequest&) const override { return false; }

private:
    void Answer(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) const;

    const TWebPages& pages_;
};

} // namespace gw::desktop
