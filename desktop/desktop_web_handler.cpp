/*
 * Answers each GET, POST or HEAD request from the web folder; HTTPCommandGet runs Answer and turns
 * a TNoRoom or any other exception into an answer of its own. Answer splits the target into a
 * percent-decoded document and a raw query. It sends a static file from disk when pages_ knows one
 * for the document; otherwise WebGetPage makes the page, and DesktopWebAnswer turns it into the
 * status, headers and body. AnswerEstimate splits the target the same way, so its cost is reckoned
 * for the same document that Answer would serve.
 */
#include "desktop/desktop_web_handler.h"

#include "desktop/web_answer.h"
#include "web/htmlescape.h"
#include "web/webpages.h"
#include "webserver/httpanswerfile.h"

#include "core/filesource.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <optional>

namespace gw::desktop {

namespace {

using Poco::Net::HTTPRequest;
using Poco::Net::HTTPResponse;

bool PageMethod(const std::string& method)
{
    return method == HTTPRequest::HTTP_GET || method == HTTPRequest::HTTP_HEAD || method == HTTPRequest::HTTP_POST;
}

// The decoded document and the raw query of a request target; no document
// when it does not decode.
struct TTarget {
    std::optional<std::string> document;
    std::string query;
};

// Only the part before the first '?' is decoded, and the query stays raw. For "/a%20b?x=1" the
// document is "/a b" and the query is "x=1"; with no '?' the whole target is decoded and the query
// is empty.
TTarget Split(const std::string& target)
{
    const std::size_t query = target.find('?');
    return {PercentDecode(std::string_view(target).substr(0, query)),
            query == std::string::npos ? std::string() : target.substr(query + 1)};
}

// The text is taken over when the response can: a large page is then held once.
void SendText(Poco::Net::HTTPServerResponse& response, std::string text)
{
    if (auto* taking = dynamic_cast<TBodyTakingResponse*>(&response))
        taking->SendTaken(std::move(text));
    else
        response.sendBuffer(text.data(), text.size());
}

// A file of the web folder, sent from disk as its client takes it, with the
// status and headers DesktopWebAnswer gives: a text that cannot be read or
// is empty has nothing to show (404); an image that cannot be read fails.
void SendWebFile(Poco::Net::HTTPServerResponse& response, const TWebFile& file)
{
    auto source = TFileSource::Open(file.Path, file.LineBreak);
    // Only a text file, one with a LineBreak, counts as having nothing to show. An image whose
    // source failed keeps its path and throws after its headers are set.
    const bool nothing = !file.LineBreak.empty() && (!source || source->Bytes() == 0);
    const TWebAnswer a = DesktopWebAnswer(file.ContentType, file.CacheControl, nothing ? "" : file.Path);
    response.setStatusAndReason(static_cast<HTTPResponse::HTTPStatus>(a.status));
    if (!a.contentType.empty())
        response.setContentType(a.contentType);
    if (!a.cacheControl.empty())
        response.set("Cache-Control", a.cacheControl);
    if (nothing)
        SendText(response, "");
    else if (!source)
        throw Poco::FileNotFoundException(file.Path);
    else
        SendAnswerFile(response, std::move(source));
}

} // namespace

void TDesktopWebHandler::HTTPCommandGet(Poco::Net::HTTPServerRequest& request,
                                        Poco::Net::HTTPServerResponse& response) const
{
    try {
        Answer(request, response);
    } catch (const TNoRoom& e) {
        SendNoRoom(response, e.what());
    } catch (const std::exception& e) {
        // Once the response has been sent nothing more can be written, so an error is only
        // answered while it is unsent, and the connection is then closed.
        if (!response.sent()) {
            response.setKeepAlive(false);
            response.setStatusAndReason(HTTPResponse::HTTP_INTERNAL_SERVER_ERROR);
            response.setContentType("text/plain");
            SendText(response, e.what());
        }
    }
}

void TDesktopWebHandler::Answer(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) const
{
    const std::string& method = request.getMethod();
    if (!PageMethod(method)) {
        response.set("Allow", "GET, POST, HEAD");
        response.setStatusAndReason(HTTPResponse::HTTP_METHOD_NOT_ALLOWED);
        response.setContentType("text/plain");
        SendText(response, "Method not allowed");
        return;
    }
    const TTarget target = Split(request.getURI());
    // An undecodable document skips both the file and the page, so type, cache and content stay
    // empty and DesktopWebAnswer chooses the answer from that.
    if (target.document)
        if (const auto file = pages_.StaticFileOf(*target.document)) {
            SendWebFile(response, *file);
            return;
        }
    std::string type, cache, content;
    if (target.document)
        pages_.WebGetPage(method, *target.document, target.query, type, cache, content, RoomOf(response),
                          ClientGoneFlag(request));
    TWebAnswer a = DesktopWebAnswer(type, cache, std::move(content));
    response.setStatusAndReason(static_cast<HTTPResponse::HTTPStatus>(a.status));
    if (!a.contentType.empty())
        response.setContentType(a.contentType);
    if (!a.cacheControl.empty())
        response.set("Cache-Control", a.cacheControl);
    // DesktopWebAnswer may name a file instead of giving a body; that file is then sent from disk
    // under the content type it chose.
    if (!a.filePath.empty())
        response.sendFile(a.filePath, a.contentType);
    else
        SendText(response, std::move(a.body));
}

std::size_t TDesktopWebHandler::AnswerEstimate(const std::string& method, const std::string& uri) const
{
    const TTarget target = Split(uri);
    // A refused method or an undecodable document is given WebAnswerHeadRoom rather than a page's
    // cost estimate.
    if (!PageMethod(method) || !target.document)
        return WebAnswerHeadRoom;
    return pages_.CostEstimate(*target.document, target.query);
}

} // namespace gw::desktop
