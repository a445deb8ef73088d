/*
 * Builds the web answer from type, caching and content: the status stays 404 unless the content is
 * non-empty and not octet-stream, image content moves into filePath, and any other content moves
 * into body, so at most one of the two is set.
 */
#include "desktop/web_answer.h"

namespace gw::desktop {

TWebAnswer DesktopWebAnswer(const std::string& contentType, const std::string& cacheControl, std::string content)
{
    TWebAnswer a;
    a.contentType = contentType;
    a.cacheControl = cacheControl;
    if (content.empty() || contentType == "application/octet-stream")
        return a;
    a.status = 200;
    if (contentType == "image/jpeg" || contentType == "image/gif" || contentType == "image/png") {
        a.filePath = std::move(content);
        return a;
    }
    if (contentType == "text/html")
        a.contentType = "text/html; charset=windows-1251";
    a.body = std::move(content); // a page of many megabytes is not copied
    return a;
}

int WebServerPort(int Port_WebServ) { return Port_WebServ & 0xFFFF; }

} // namespace gw::desktop
