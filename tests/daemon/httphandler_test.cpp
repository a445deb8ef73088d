/*
 * Tests the service's web front, TFieldgateWeb, through real HTTP over loopback. The fixture
 * builds a service directory "svc" with a configuration, a "cnf.ini" and a web folder, plus decoy
 * files beside it. It then starts the server on a port the system picks, with a snapshot of one
 * station. Requests go either through a Poco client session, which can add Basic credentials, or
 * as raw bytes for malformed input. The tests check routing, password-guarded downloads and
 * uploads, refusals, the reconfigure flag the server sets after a "cnf.ini" upload, and port
 * conflicts.
 */
#include "daemon/httphandler.h"

#include "core/cp1251.h"
#include "testkit/temp_dir.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace gw {
namespace {

namespace fs = std::filesystem;
using Poco::Net::HTTPRequest;

// The password every fixture server starts with, unless a test calls Start again with another one;
// it matches the pwd line of Cnf.
constexpr const char* Password = "s3cret";
// Passed as the third THttpSettings value to every server here; the 100000000-byte Content-Length
// in HostileRequestsAreRefused lies far above it and gets 413.
constexpr std::size_t Cap = 4096;

// The device's files: "iec104.cfg" with Windows-1251 text and CR LF lines,
// "cnf.ini" with its password line.
const std::string Cfg = Utf8ToCp1251("KP,ПС-1,10.0.0.1,2404\r\nTIT,Ua,1,100\r\n");
// The server takes its password from Start's argument, not from this text, so later uploads of a
// "cnf.ini" with another pwd leave Password valid while the server runs.
const std::string Cnf = "[UseWebServer]\nUseWebServer=1\n[pwd]\npwd=s3cret\n";

// The whole response head is kept so tests can read Content-Type, Cache-Control and
// WWW-Authenticate as well as the status.
struct Answer {
    int status = 0;
    std::string body;
    Poco::Net::HTTPResponse head;
};

// close() flushes the last, padded group of three bytes; reading out.str() before it would drop
// the tail. Used to build a Basic header for the user name "" and Password.
std::string Base64(const std::string& text)
{
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder << text;
    encoder.close();
    return out.str();
}

// A service directory "svc" with its web folder; beside it files that no
// request may reach.
class HttpHandler : public ::testing::Test {
protected:
    // Each test begins with a running server; tests that need another password call Start again,
    // which replaces it.
    HttpHandler() { Start(Password); }

    void Start(const std::string& transferPassword)
    {
        // The old server is destroyed first, so it stops serving before the files are rewritten
        // and a new server is built.
        server.reset();
        fs::create_directories(root.File("svc/web/css"));
        root.Write("svc/iec104.cfg", Cfg);
        root.Write("svc/cnf.ini", Cnf);
        root.Write("svc/web/index-7.html", "<p>about</p>");
        root.Write("svc/web/css/style.css", "td {}");
        // The explicit length 10 keeps the two trailing NUL bytes that the C-string constructor
        // would cut off; RoutesPagesAndFiles compares the served body byte for byte.
        root.Write("svc/web/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
        // Files outside "svc" that no request may reach; HostileRequestsAreRefused checks they
        // stay unread and unchanged.
        root.Write("secret.css", "outside");
        root.Write("cnf.ini", "pwd=outside");
        // Port 0 lets the system choose a free port, read back through Port(). The fixture's
        // reconfigure flag goes to the server, and tests poll it to see whether an upload asked
        // for a restart.
        server = std::make_unique<TFieldgateWeb>(
            THttpSettings{Dir(), transferPassword, Cap},
            [] {
                TWebSnapshot snap;
                snap.Stations.resize(1);
                snap.Stations[0].NameKP = "Sever";
                return snap;
            },
            reconfigure, "127.0.0.1", 0);
    }

    // The trailing slash matters: callers append file names directly, as in
    // Dir().append("iec104.cfg").
    std::string Dir() const { return root.File("svc/"); }

    // A new session per call, so each request has its own connection. std::nullopt sends no
    // Authorization header at all, unlike "", which sends an empty password.
    Answer Send(const std::string& method, const std::string& uri, const std::string& body = "",
                std::optional<std::string> password = std::nullopt) const
    {
        Poco::Net::HTTPClientSession session("127.0.0.1", server->Port());
        return Send(session, method, uri, body, password);
    }

    // Takes the session from the caller so a test can send several requests over one kept-alive
    // connection.
    static Answer Send(Poco::Net::HTTPClientSession& session, const std::string& method, const std::string& uri,
                       const std::string& body, std::optional<std::string> password)
    {
        HTTPRequest request(method, uri, Poco::Net::HTTPMessage::HTTP_1_1);
        // The user name is always "opcstation" here; only the password varies between tests.
        if (password)
            Poco::Net::HTTPBasicCredentials("opcstation", *password).authenticate(request);
        // Only POST gets a Content-Length, so an empty POST body is sent as Content-Length 0
        // rather than as no length.
        if (method == HTTPRequest::HTTP_POST)
            request.setContentLength(static_cast<std::streamsize>(body.size()));
        session.sendRequest(request) << body;
        Answer answer;
        // receiveResponse fills the head; the returned stream then yields the body, which is empty
        // for HEAD.
        std::istream& in = session.receiveResponse(answer.head);
        Poco::StreamCopier::copyToString(in, answer.body);
        answer.status = answer.head.getStatus();
        return answer;
    }

    // The first line of the answer to a request written byte for byte.
    std::string Raw(const std::string& request) const
    {
        // Raw bytes bypass Poco's request building, so bad escapes, unknown methods and lines with
        // no slash reach the server unchanged.
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", server->Port()));
        // A receive that waits 10 seconds throws a timeout instead of hanging the test when the
        // server never answers.
        socket.setReceiveTimeout(Poco::Timespan(10, 0));
        socket.sendBytes(request.data(), static_cast<int>(request.size()));
        std::string answer;
        char buffer[1024];
        // Only the status line is wanted, so reading stops at the first CR LF; n <= 0 means the
        // server closed the connection.
        while (answer.find("\r\n") == std::string::npos) {
            const int n = socket.receiveBytes(buffer, sizeof buffer);
            if (n <= 0)
                break;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        // If no CR LF arrived, find gives npos and substr returns everything received.
        return answer.substr(0, answer.find("\r\n"));
    }

    // Polls up to 500 times, 10 ms apart (about 5 s), because the flag is set after the answer
    // goes out; the last Get catches a set that lands at the limit.
    bool WaitReconfigure() const
    {
        for (int i = 0; i < 500 && !reconfigure.Get(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return reconfigure.Get();
    }

    test::TempDir root;
    TShared<bool> reconfigure;
    std::unique_ptr<TFieldgateWeb> server;
};

TEST_F(HttpHandler, RoutesPagesAndFiles)
{
    struct Case {
        const char* method;
        const char* uri;
        int status;
        const char* type;  // "" when not checked
        const char* cache; // "-" when absent
    } cases[] = {
        {"GET", "/", 200, "text/html; charset=windows-1251", "no-cache"},
        {"GET", "/titek.php?p_ti=all", 200, "text/html; charset=windows-1251", "no-cache"},
        {"GET", "/tstek.php", 200, "text/html; charset=windows-1251", "no-cache"},
        {"GET", "/config.php", 200, "text/html; charset=windows-1251", "no-cache"},
        {"GET", "/reg.php", 200, "text/html; charset=windows-1251", "no-cache"},
        {"GET", "/index-7.html", 200, "text/html; charset=windows-1251", "no-cache"},
        {"GET", "/css/style.css", 200, "text/css", "-"},
        {"GET", "/logo.png", 200, "image/png", "-"},
        {"GET", "/missing.html", 404, "", "-"},
        {"GET", "/TITEK.PHP", 404, "", "-"},
        // HEAD as GET, without the body.
        {"HEAD", "/titek.php", 200, "text/html; charset=windows-1251", "no-cache"},
        {"HEAD", "/missing.html", 404, "", "-"},
        {"HEAD", "/cnf.ini", 401, "text/html", "-"},
    };
    for (const auto& c : cases) {
        const Answer a = Send(c.method, c.uri);
        EXPECT_EQ(a.status, c.status) << c.method << " " << c.uri;
        // An empty type means the content type is not checked for that case.
        if (*c.type) {
            EXPECT_EQ(a.head.getContentType(), c.type) << c.uri;
        }
        EXPECT_EQ(a.head.get("Cache-Control", "-"), c.cache) << c.uri;
        // A 404 and any HEAD answer must carry no body.
        if (c.status == 404 || std::string_view(c.method) == "HEAD") {
            EXPECT_EQ(a.body, "") << c.uri;
        }
    }
    const Answer page = Send("GET", "/titek.php");
    std::string type, cache, content;
    // Builds the page straight from Pages(), so the comparison shows the HTTP layer passes the
    // body through unchanged.
    server->Pages().WebGetPage("GET", "/titek.php", "", type, cache, content);
    EXPECT_EQ(page.body, content);
    EXPECT_EQ(Send("GET", "/logo.png").body, root.Read("svc/web/logo.png"));
}

TEST_F(HttpHandler, DownloadsBehindThePassword)
{
    // The download returns the stored bytes exactly, Windows-1251 text and CR LF included.
    EXPECT_EQ(Send("GET", "/iec104.cfg", "", Password).body, Cfg);
    const Answer cnf = Send("GET", "/cnf.ini", "", Password);
    EXPECT_EQ(cnf.status, 200);
    EXPECT_EQ(cnf.head.getContentType(), "application/octet-stream");
    EXPECT_EQ(cnf.body, Cnf); // the password line included

    // "test.cfg" does not exist, yet with the right password it answers 200 and an empty body.
    const Answer probe = Send("GET", "/test.cfg", "", Password);
    EXPECT_EQ(probe.status, 200);
    EXPECT_EQ(probe.body, "");
    // A guarded name whose file is absent answers 500, unlike a missing page, which answers 404.
    EXPECT_EQ(Send("GET", "/missing_cnf.ini", "", Password).status, 500);

    // Three wrong forms: no header, the password with its first letter upper case, and an empty
    // password, each tried on every guarded name.
    for (const std::optional<std::string>& wrong :
         {std::optional<std::string>{}, std::optional<std::string>{"S3CRET"}, std::optional<std::string>{""}}) {
        for (const char* doc : {"/iec104.cfg", "/cnf.ini", "/test.cfg"}) {
            const Answer a = Send("GET", doc, "", wrong);
            EXPECT_EQ(a.status, 401) << doc;
            // The realm is compared verbatim, including the space before the closing quote.
            EXPECT_EQ(a.head.get("WWW-Authenticate", ""), "Basic realm=\"Varmoskat. Enter your password \"");
            EXPECT_EQ(a.head.getContentType(), "text/html");
            EXPECT_EQ(a.body.find(Cnf), std::string::npos);
        }
    }
}

// "cnf.ini" is Windows-1251 and opcstation sends the password so; a browser
// or curl sends UTF-8. Either form of the password is the password.
TEST_F(HttpHandler, PasswordOutsideAsciiInWindows1251OrUtf8)
{
    struct Case {
        const char* pwd; // as "cnf.ini" reads, UTF-8
        std::string sent;
        int status;
    } cases[] = {
        {"пароль", Utf8ToCp1251("пароль"), 200},
        {"пароль", "пароль", 200},
        {"пароль", Utf8ToCp1251("Пароль"), 401},
        {"пароль", "??????", 401},
        {"密码", "密码", 200}, // a "cnf.ini" saved as UTF-8 can hold it
        {"密码", "??", 401},   // what Windows-1251 would make of it is no password
    };
    for (const auto& c : cases) {
        // Start rewrites the files and restarts the server with this case's password.
        Start(c.pwd);
        EXPECT_EQ(Send("GET", "/cnf.ini", "", c.sent).status, c.status) << c.pwd << " " << c.sent;
        // The same credentials must decide an upload as they decide a download.
        EXPECT_EQ(Send("POST", "/test.cfg", "probe", c.sent).status, c.status) << c.pwd << " " << c.sent;
    }
}

TEST_F(HttpHandler, UploadsReplaceFilesKeepingTheirMode)
{
    ::chmod(Dir().append("iec104.cfg").c_str(), 0600);
    // The tab and 0xFF bytes, given with an explicit length of 2, check that binary bytes survive
    // an upload unchanged.
    const std::string cfg2 = Utf8ToCp1251("KP,2,1,ПС-2,10.0.0.2\r\n") + std::string("\t\xff", 2);
    EXPECT_EQ(Send("POST", "/iec104.cfg", cfg2, Password).status, 200);
    EXPECT_EQ(root.Read("svc/iec104.cfg"), cfg2);
    struct stat st {};
    ASSERT_EQ(::stat(Dir().append("iec104.cfg").c_str(), &st), 0);
    // The mask 07777 drops the file-type bits; the replaced file keeps the mode 0600 set before
    // the upload.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(reconfigure.Get()); // the configuration alone restarts nothing

    EXPECT_EQ(Send("POST", "/web/index-7.html", "<p>new</p>", Password).status, 200);
    // An upload to "/web/..." lands in the web folder that is served at the root; the page comes
    // back with a newline after the uploaded text.
    EXPECT_EQ(Send("GET", "/index-7.html").body, "<p>new</p>\n");
    EXPECT_EQ(Send("POST", "/test.cfg", "probe", Password).status, 200);
    // A "test.cfg" upload answers 200 but stores nothing.
    EXPECT_FALSE(fs::exists(Dir() + "test.cfg"));
    EXPECT_FALSE(reconfigure.Get());

    struct Failing {
        const char* doc;
        const char* body;
    } failing[] = {{"/cnf.ini", ""}, {"/", "x"}, {"/no/such/dir/cnf.ini", "x"}, {"/web/", "x"}};
    for (const auto& f : failing) {
        const Answer a = Send("POST", f.doc, f.body, Password);
        EXPECT_EQ(a.status, 500) << f.doc;
        EXPECT_FALSE(a.body.empty()) << f.doc;
    }
    EXPECT_EQ(root.Read("svc/cnf.ini"), Cnf);
    EXPECT_FALSE(reconfigure.Get());
    // No file whose name contains ".XXXXXX" may be left in the service directory after the failed
    // uploads.
    for (const auto& entry : fs::directory_iterator(Dir()))
        EXPECT_EQ(entry.path().filename().string().find(".XXXXXX"), std::string::npos) << entry.path();

    const std::string cnf2 = "[pwd]\npwd=other\n";
    // An upload to "old_cnf.ini.txt" is stored as sent and also raises the restart flag.
    EXPECT_EQ(Send("POST", "/old_cnf.ini.txt", cnf2, Password).status, 200);
    EXPECT_EQ(root.Read("svc/old_cnf.ini.txt"), cnf2);
    EXPECT_TRUE(WaitReconfigure());
    // The running service keeps the password it started with.
    EXPECT_EQ(Send("GET", "/cnf.ini", "", Password).status, 200);
}

// The configuration upload alone sets no flag; the "cnf.ini" upload answers 200 first and sets the
// flag afterwards, so the flag is awaited rather than read at once.
TEST_F(HttpHandler, CnfIniUploadAnswersThenAsksForTheRestart)
{
    const std::string cfg = "KP,2,1,Yug,10.0.0.2\r\n";
    EXPECT_EQ(Send("POST", "/iec104.cfg", cfg, Password).status, 200);
    EXPECT_FALSE(reconfigure.Get());
    EXPECT_EQ(Send("POST", "/cnf.ini", "[pwd]\npwd=next\n", Password).status, 200);
    EXPECT_TRUE(WaitReconfigure());
    EXPECT_EQ(root.Read("svc/cnf.ini"), "[pwd]\npwd=next\n");
    EXPECT_EQ(root.Read("svc/iec104.cfg"), cfg);
}

// The reason of a refused configuration quotes the file's own text, in the
// file's code page, and the stored file stays as it was.
TEST_F(HttpHandler, ConfigurationThatWouldNotBeReadWholeIsRefusedWithTheReason)
{
    Poco::Net::HTTPClientSession session("127.0.0.1", server->Port());
    // Keep-alive lets the GET after the 400 go over the same connection, showing that a refused
    // configuration leaves it open.
    session.setKeepAlive(true);
    const Answer a = Send(session, "POST", "/cnf.ini", Utf8ToCp1251("[Port_WebServ]\nPort_WebServ=восемь\n"), Password);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.head.getContentType(), "text/plain; charset=windows-1251");
    EXPECT_EQ(a.body, Utf8ToCp1251("cnf.ini, line 2, Port_WebServ: \"восемь\" is not a port number 1..65535"));
    EXPECT_EQ(Send(session, "GET", "/cnf.ini", "", Password).body, Cnf);
    // A ".." in an upload path answers 403, while "." or doubled slashes answer 400.
    EXPECT_EQ(Send("POST", "/web/../iec104.cfg", "KP,1", Password).status, 403);
    for (const char* doc : {"/./iec104.cfg", "//iec104.cfg", "///iec104.cfg"})
        EXPECT_EQ(Send("POST", doc, "KP,1", Password).status, 400) << doc;
    EXPECT_EQ(root.Read("svc/iec104.cfg"), Cfg);
    EXPECT_FALSE(reconfigure.Get());
}

TEST_F(HttpHandler, HostileRequestsAreRefused)
{
    // Basic credentials with an empty user name, as curl sends for "-u :s3cret".
    const std::string auth = "Authorization: Basic " + Base64(std::string(":") + Password) + "\r\n";
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    } cases[] = {
        {"traversal", "GET /../secret.css HTTP/1.1\r\nHost: x\r\n\r\n", "404"},
        {"encoded traversal", "GET /%2e%2e/secret.css HTTP/1.1\r\nHost: x\r\n\r\n", "404"},
        {"encoded slash", "GET /..%2fcnf.ini HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n", "404"},
        {"deep traversal", "GET /css/../../cnf.ini HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n", "404"},
        {"NUL byte", "GET /css/style.css%00.png HTTP/1.1\r\nHost: x\r\n\r\n", "404"},
        {"no slash", "GET titek.php HTTP/1.1\r\nHost: x\r\n\r\n", "404"},
        {"bad escape", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", "400"},
        {"unknown method", "BREW /titek.php HTTP/1.1\r\nHost: x\r\n\r\n", "405"},
        {"PUT", "PUT /cnf.ini HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 1\r\n\r\nx", "405"},
        {"upload traversal", "POST /../evil_cnf.ini HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 1\r\n\r\nx",
         "403"},
        {"upload NUL", "POST /evil%00cnf.ini HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 1\r\n\r\nx", "403"},
        {"upload no slash", "POST evil_cnf.ini HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 1\r\n\r\nx", "403"},
        {"huge body", "POST /cnf.ini HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 100000000\r\n\r\n", "413"},
        // Authentication comes before the body is looked at.
        {"huge body, no password", "POST /cnf.ini HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n", "401"},
        {"other scheme", "GET /cnf.ini HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer s3cret\r\n\r\n", "401"},
        {"bad base64", "GET /cnf.ini HTTP/1.1\r\nHost: x\r\nAuthorization: Basic !!!\r\n\r\n", "401"},
        // No length and not chunked: no body, and no wait for the client to close.
        {"upload without a length", "POST /cnf.ini HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n", "500"},
        {"garbage", "\x01\x02 nonsense\r\n\r\n", "400"},
    };
    for (const auto& c : cases) {
        const std::string line = Raw(c.request);
        // The first 12 characters are "HTTP/1.1 " and the three-digit status.
        EXPECT_EQ(line.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << c.what << ": " << line;
    }
    // Neither the decoy outside "svc" nor the real "cnf.ini" was changed or replaced by any case.
    EXPECT_EQ(root.Read("cnf.ini"), "pwd=outside");
    EXPECT_EQ(root.Read("svc/cnf.ini"), Cnf);
    EXPECT_FALSE(fs::exists(root.File("evil_cnf.ini")));
    EXPECT_FALSE(fs::exists(Dir() + "evil_cnf.ini"));
    EXPECT_FALSE(reconfigure.Get());
}

TEST_F(HttpHandler, RefusedUploadKeepsTheConnectionUsable)
{
    Poco::Net::HTTPClientSession session("127.0.0.1", server->Port());
    session.setKeepAlive(true);
    // The server does not read the body of a refused upload, yet the next request on the same
    // connection must still be answered.
    EXPECT_EQ(Send(session, "POST", "/cnf.ini", "body the server drops", "wrong").status, 401);
    EXPECT_EQ(Send(session, "GET", "/cnf.ini", "", Password).body, Cnf);
    EXPECT_EQ(root.Read("svc/cnf.ini"), Cnf);
}

TEST_F(HttpHandler, EmptyPwdRefusesEveryTransfer)
{
    // An empty transfer password refuses every download and upload, even when the client sends an
    // empty password; the pages stay open.
    Start("");
    for (const std::optional<std::string>& pwd : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        EXPECT_EQ(Send("GET", "/iec104.cfg", "", pwd).status, 401);
        EXPECT_EQ(Send("GET", "/test.cfg", "", pwd).status, 401);
        EXPECT_EQ(Send("POST", "/iec104.cfg", "x", pwd).status, 401);
        EXPECT_EQ(Send("POST", "/cnf.ini", "x", pwd).status, 401);
    }
    EXPECT_EQ(root.Read("svc/iec104.cfg"), Cfg);
    EXPECT_EQ(Send("GET", "/titek.php").status, 200);
    EXPECT_FALSE(reconfigure.Get());
}

// Returns the command's standard output, or "" if popen fails.
std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

TEST_F(HttpHandler, CurlDownloadsAndUploadsBothFiles)
{
    const std::string base = "http://127.0.0.1:" + std::to_string(server->Port());
    // "-u :" sends an empty user name with Password.
    const std::string curl = std::string("curl -s -u :") + Password + " ";
    root.Write("cfg.out", "");
    // "-o" writes the body to a file so that standard output holds only the status code printed by
    // "-w".
    EXPECT_EQ(RunCommand(curl + "-o " + root.File("cfg.out") + " -w '%{http_code}' " + base + "/iec104.cfg"), "200");
    EXPECT_EQ(root.Read("cfg.out"), Cfg);
    EXPECT_EQ(RunCommand(curl + base + "/cnf.ini"), Cnf);
    EXPECT_EQ(RunCommand("curl -s -u :nope -o /dev/null -w '%{http_code}' " + base + "/cnf.ini"), "401");

    const std::string cfg2 = Utf8ToCp1251("KP,9,1,ПС-9,10.0.0.9\r\n");
    root.Write("cfg.new", cfg2);
    root.Write("cnf.new", "[pwd]\npwd=later\n");
    EXPECT_EQ(RunCommand(curl + "-o /dev/null -w '%{http_code}' --data-binary @" + root.File("cfg.new") + " " + base
                         + "/iec104.cfg"),
              "200");
    EXPECT_FALSE(reconfigure.Get());
    EXPECT_EQ(RunCommand(curl + "-o /dev/null -w '%{http_code}' --data-binary @" + root.File("cnf.new") + " " + base
                         + "/cnf.ini"),
              "200");
    EXPECT_EQ(root.Read("svc/iec104.cfg"), cfg2);
    EXPECT_EQ(root.Read("svc/cnf.ini"), "[pwd]\npwd=later\n");
    EXPECT_TRUE(WaitReconfigure());
}

// A port that another server holds, even one that lets others share it, is
// refused: a second service must not take half of the requests, uploads
// included, of the first.
TEST_F(HttpHandler, PortInUseIsRefused)
{
    Poco::Net::ServerSocket shared;
    // Binds with address and port reuse on, so the port is open to sharing; the server must still
    // refuse it.
    shared.bind(Poco::Net::SocketAddress("127.0.0.1", 0), true, true);
    shared.listen();
    const std::uint16_t taken = shared.address().port();
    TShared<bool> other;
    // Building a server on the shared port, or on the fixture server's own port, must throw
    // NetException.
    EXPECT_THROW(TFieldgateWeb(
                     THttpSettings{Dir(), Password, Cap}, [] { return TWebSnapshot{}; }, other, "127.0.0.1", taken),
                 Poco::Net::NetException);
    EXPECT_THROW(
        TFieldgateWeb(
            THttpSettings{Dir(), Password, Cap}, [] { return TWebSnapshot{}; }, other, "127.0.0.1", server->Port()),
        Poco::Net::NetException);
}

} // namespace
} // namespace gw
