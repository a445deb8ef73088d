#include "daemon/httphandler.h"

#include "webserver/httpanswerfile.h"

#include "core/cp1251.h"
#include "core/filesource.h"
#include "core/files.h"
#include "core/memoryroom.h"
#include "service/cfgtext.h"
#include "service/uploadcheck.h"
#include "web/webpages.h"
#include "webserver/httpanswerroom.h"

#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/URI.h>

#include <algorithm>
#include <istream>
#include <optional>

namespace gw {

using Poco::Net::HTTPResponse;
using Poco::Net::HTTPServerRequest;
using Poco::Net::HTTPServerResponse;

namespace {

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A request without a length and not chunked has no body (RFC 7230 3.3.3);
// reading its stream would wait for the client to close.
bool HasBody(const HTTPServerRequest& request)
{
    return request.hasContentLength() || request.getChunkedTransferEncoding();
}

// Compares in a time that depends only on the length of what the client
// sent, so the answer's timing tells nothing about the password.
bool SameSecret(std::string_view given, std::string_view secret)
{
    unsigned diff = given.size() == secret.size() ? 0u : 1u;
    for (std::size_t i = 0; i < given.size(); ++i) {
        const char expected = i < secret.size() ? secret[i] : '\0';
        diff |= static_cast<unsigned char>(given[i] ^ expected);
    }
    return diff == 0;
}

// "cnf.ini" is Windows-1251 and opcstation sends the password in it; a
// browser or curl sends UTF-8. A password that Windows-1251 cannot hold has
// no such form: its '?'s are not the password.
bool IsTransferPassword(std::string_view given, const std::string& password)
{
    const bool utf8 = SameSecret(given, password);
    const bool cp1251 = FitsCp1251(password) && SameSecret(given, Utf8ToCp1251(password));
    return utf8 || cp1251;
}

// Reads and drops up to limit bytes of a body that will not be used, so the
// connection can carry the next request. False when more is left; the
// connection is then closed after the answer.
bool DiscardBody(HTTPServerRequest& request, std::size_t limit)
{
    if (!HasBody(request))
        return true;
    if (request.hasContentLength() && request.getContentLength64() > static_cast<Poco::Int64>(limit))
        return false;
    std::istream& in = request.stream();
    char buffer[8192];
    std::size_t total = 0;
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        total += static_cast<std::size_t>(in.gcount());
        if (total > limit)
            return false;
    }
    return true;
}

// The whole body: exactly its announced length, none when that is over
// limit (refusal 413) or when fewer bytes came (refusal 400). A body cut
// short must never be taken for a whole one: it would be stored. A body the
// request holds already is taken where it is; any other is read into copy.
std::optional<std::string_view> ReadBody(HTTPServerRequest& request, std::size_t limit, std::string& copy,
                                         HTTPResponse::HTTPStatus& refusal)
{
    if (!HasBody(request))
        return std::string_view();
    refusal = HTTPResponse::HTTP_REQUEST_ENTITY_TOO_LARGE;
    if (request.hasContentLength() && request.getContentLength64() > static_cast<Poco::Int64>(limit))
        return std::nullopt;
    if (const auto* holding = dynamic_cast<const TBodyHoldingRequest*>(&request))
        return holding->HeldBody();
    std::istream& in = request.stream();
    char buffer[8192];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        copy.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (copy.size() > limit)
            return std::nullopt;
    }
    refusal = HTTPResponse::HTTP_BAD_REQUEST;
    const auto got = static_cast<Poco::Int64>(copy.size());
    const bool cut = request.hasContentLength() && got != request.getContentLength64();
    if (in.bad() || cut)
        return std::nullopt;
    return copy;
}

// Every answer carries its status's own reason phrase; POCO's setStatus
// would leave "OK" on an error.
void SendEmpty(HTTPServerResponse& response, HTTPResponse::HTTPStatus status)
{
    response.setStatusAndReason(status);
    response.setContentLength(0);
    response.send().flush();
}

// The text is taken over when the response can: a large page or file is
// then held once.
void SendText(HTTPServerResponse& response, HTTPResponse::HTTPStatus status, const std::string& contentType,
              std::string text)
{
    response.setStatusAndReason(status);
    response.setContentType(contentType);
    if (auto* taking = dynamic_cast<TBodyTakingResponse*>(&response))
        taking->SendTaken(std::move(text));
    else
        response.sendBuffer(text.data(), text.size());
}

void SendError(HTTPServerResponse& response, HTTPResponse::HTTPStatus status, const std::string& text)
{
    SendText(response, status, "text/plain", text);
}

void SendChallenge(HTTPServerResponse& response)
{
    response.requireAuthentication(TransferRealm);
    SendText(response, HTTPResponse::HTTP_UNAUTHORIZED, "text/html",
             "<html><head><title>401 Unauthorized</title></head>"
             "<body><h1>401 Unauthorized</h1></body></html>");
}

// The file's bytes unchanged, sent from disk; 500 when it cannot be read.
void SendFile(HTTPServerResponse& response, const std::string& path, const std::string& contentType)
{
    auto file = TFileSource::Open(path);
    if (!file) {
        SendError(response, HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "Cannot open file " + path);
        return;
    }
    response.setStatusAndReason(HTTPResponse::HTTP_OK);
    response.setContentType(contentType);
    SendAnswerFile(response, std::move(file));
}

// A file of the web folder, sent from disk: an image as it is (500 when it
// cannot be read), a text with its line ends rewritten (404 when it cannot
// be read or is empty: it has nothing to show).
void SendWebFile(HTTPServerResponse& response, const TWebFile& file)
{
    if (file.LineBreak.empty()) {
        SendFile(response, file.Path, file.ContentType);
        return;
    }
    auto text = TFileSource::Open(file.Path, file.LineBreak);
    if (!text || text->Bytes() == 0) {
        SendEmpty(response, HTTPResponse::HTTP_NOT_FOUND);
        return;
    }
    if (!file.CacheControl.empty())
        response.set("Cache-Control", file.CacheControl);
    response.setStatusAndReason(HTTPResponse::HTTP_OK);
    response.setContentType(file.ContentType == "text/html" ? "text/html; charset=windows-1251" : file.ContentType);
    SendAnswerFile(response, std::move(text));
}

} // namespace

TSubj104Serv_ext::TSubj104Serv_ext(const TWebPages& pages, THttpSettings settings, TShared<bool>& ReconfigureRequested)
    : pages_(pages), settings_(std::move(settings)), reconfigureRequested_(ReconfigureRequested)
{
}

bool TSubj104Serv_ext::WantsBody(const Poco::Net::HTTPRequest& head) const
{
    return head.getMethod() == Poco::Net::HTTPRequest::HTTP_POST && Authorised(head);
}

bool TSubj104Serv_ext::Authorised(const Poco::Net::HTTPRequest& request) const
{
    if (settings_.TransferPassword.empty() || !request.hasCredentials())
        return false;
    try {
        // The user name is not looked at.
        const Poco::Net::HTTPBasicCredentials credentials(request);
        return IsTransferPassword(credentials.getPassword(), settings_.TransferPassword);
    } catch (const Poco::Exception&) {
        return false; // another scheme, or credentials that do not decode
    }
}

void TSubj104Serv_ext::HTTPCommandGet(HTTPServerRequest& request, HTTPServerResponse& response) const
{
    try {
        const std::string& method = request.getMethod();
        const bool get = method == Poco::Net::HTTPRequest::HTTP_GET;
        const bool post = method == Poco::Net::HTTPRequest::HTTP_POST;
        const bool head = method == Poco::Net::HTTPRequest::HTTP_HEAD;
        if (!get && !post && !head) {
            response.setKeepAlive(DiscardBody(request, settings_.MaxUploadBytes) && response.getKeepAlive());
            response.set("Allow", "GET, POST, HEAD");
            SendError(response, HTTPResponse::HTTP_METHOD_NOT_ALLOWED, "Method not allowed");
            return;
        }
        std::string document, query;
        try {
            const Poco::URI uri(request.getURI());
            document = uri.getPath();
            query = uri.getRawQuery();
        } catch (const Poco::SyntaxException&) {
            response.setKeepAlive(DiscardBody(request, settings_.MaxUploadBytes) && response.getKeepAlive());
            SendError(response, HTTPResponse::HTTP_BAD_REQUEST, "Bad request path");
            return;
        }

        if (post) {
            Post(request, response, document);
            return;
        }
        // HEAD is answered as GET, its body left out by the server.
        if (const auto file = pages_.StaticFileOf(document)) {
            SendWebFile(response, *file);
            return;
        }
        std::string contentType, cacheControl, content;
        pages_.WebGetPage(method, document, query, contentType, cacheControl, content, RoomOf(response),
                          ClientGoneFlag(request));
        Get(request, response, contentType, cacheControl, std::move(content));
    } catch (const TNoRoom& e) {
        SendNoRoom(response, e.what());
    } catch (const std::exception& e) {
        if (!response.sent()) {
            response.setKeepAlive(false);
            SendError(response, HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, e.what());
        }
    } catch (...) {
        if (!response.sent()) {
            response.setKeepAlive(false);
            SendError(response, HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "Internal error");
        }
    }
}

void TSubj104Serv_ext::Get(HTTPServerRequest& request, HTTPServerResponse& response, const std::string& contentType,
                           const std::string& cacheControl, std::string content) const
{
    if (content.empty()) {
        SendEmpty(response, HTTPResponse::HTTP_NOT_FOUND);
        return;
    }
    if (!cacheControl.empty())
        response.set("Cache-Control", cacheControl);

    if (contentType == "application/octet-stream") {
        if (!Authorised(request)) {
            SendChallenge(response);
            return;
        }
        response.setContentType(contentType);
        if (Contains(content, "test.cfg")) {
            SendEmpty(response, HTTPResponse::HTTP_OK); // the client's probe of the password
            return;
        }
        SendFile(response, content, contentType);
        return;
    }
    SendText(response, HTTPResponse::HTTP_OK,
             contentType == "text/html" ? "text/html; charset=windows-1251" : contentType, std::move(content));
}

void TSubj104Serv_ext::Post(HTTPServerRequest& request, HTTPServerResponse& response, const std::string& document) const
{
    const std::size_t limit = settings_.MaxUploadBytes;
    // Refusals drop the body unread into memory, and store nothing.
    const auto refuse = [&](auto send) {
        response.setKeepAlive(DiscardBody(request, limit) && response.getKeepAlive());
        send();
    };
    if (!Authorised(request)) {
        refuse([&] { SendChallenge(response); });
        return;
    }
    if (!WebDocumentSafe(document)) {
        refuse([&] { SendError(response, HTTPResponse::HTTP_FORBIDDEN, "Forbidden file name"); });
        return;
    }
    if (Contains(document, "test.cfg")) {
        refuse([&] { SendEmpty(response, HTTPResponse::HTTP_OK); });
        return;
    }
    // A failed upload ends its connection: the client starts again afresh.
    HTTPResponse::HTTPStatus refusal = HTTPResponse::HTTP_OK;
    std::string copy;
    const auto body = ReadBody(request, limit, copy, refusal);
    if (!body) {
        response.setKeepAlive(false);
        SendError(response, refusal, refusal == HTTPResponse::HTTP_BAD_REQUEST ? "Incomplete body" : "Body too large");
        return;
    }
    // A configuration the service would not read as it stands is not stored;
    // an empty body, no file at all, is refused as it would be stored.
    const std::string unreadable = body->empty() ? "" : UploadRefusal(document.substr(1), *body);
    if (!unreadable.empty()) {
        response.setKeepAlive(false);
        SendText(response, HTTPResponse::HTTP_BAD_REQUEST, "text/plain; charset=windows-1251",
                 Utf8ToCp1251(unreadable));
        return;
    }
    const std::string error = ReceiveUploadedFile(*body, document);
    if (!error.empty()) {
        response.setKeepAlive(false);
        SendError(response, HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, error);
        return;
    }
    // The client has its answer before the service begins to stop.
    SendEmpty(response, HTTPResponse::HTTP_OK);
    if (Contains(document, "cnf.ini"))
        reconfigureRequested_ = true;
}

std::size_t TSubj104Serv_ext::AnswerEstimate(const std::string& method, const std::string& uri) const
{
    // Only a GET, or a HEAD that makes what a GET sends, costs more than a
    // head and a short text.
    if (method != Poco::Net::HTTPRequest::HTTP_GET && method != Poco::Net::HTTPRequest::HTTP_HEAD)
        return WebAnswerHeadRoom;
    try {
        const Poco::URI parsed(uri);
        return pages_.CostEstimate(parsed.getPath(), parsed.getRawQuery());
    } catch (const Poco::SyntaxException&) {
        return WebAnswerHeadRoom;
    }
}

std::string TSubj104Serv_ext::ReceiveUploadedFile(std::string_view body, std::string_view document) const
{
    if (body.empty())
        return "Empty body: nothing stored";
    if (!WebDocumentSafe(document))
        return "Forbidden file name";
    const std::string name(document.substr(1));
    if (name.empty() || name.back() == '/')
        return "No file name";
    const std::string path = settings_.ServiceDir + name;
    // "cnf.ini" holds the transfer password in clear text.
    const bool stored = Contains(name, "cnf.ini") ? ReplacePrivateFile(path, body) : ReplaceWholeFile(path, body);
    if (!stored)
        return "Cannot write file " + path;
    return "";
}

TFieldgateWeb::TFieldgateWeb(THttpSettings settings, TWebPages::TSnapshotSource snapshot,
                             TShared<bool>& ReconfigureRequested, const std::string& address, std::uint16_t port,
                             const THttpLimits& limits, const TClock& clock, TWebPages::TCountSource tagCount)
    : pages_(settings.ServiceDir, std::move(snapshot), "\n", std::move(tagCount)),
      handler_(pages_, settings, ReconfigureRequested),
      server_(handler_, settings.MaxUploadBytes, limits, address, port, clock)
{
}

} // namespace gw
