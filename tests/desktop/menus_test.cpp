// The main window's other commands, the web server's answers and the
// pages it serves while polling.

#include "desktop_fixture.h"

#include "desktop/about_dialog.h"
#include "desktop/desktop_service.h"
#include "desktop/guarded_application.h"
#include "desktop/main_window.h"
#include "desktop/opcda_registration.h"
#include "desktop/opcda_server.h"
#include "desktop/texts.h"
#include "desktop/web_answer.h"
#include "service/tables.h"
#include "testkit/time_scale.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <stdexcept>
#include <sys/socket.h>
#include <vector>

namespace gw::test {
namespace {

// Keeps each registry call, in order, as a string, so a test compares the exact sequence the
// register and unregister commands make; nothing reaches a registry.
class RecordingRegistration final : public desktop::TOpcDaRegistration {
public:
    void RegisterOPCProgID(const std::string& id) override { calls.push_back("ProgID " + id); }
    void RegisterOPCServer() override { calls.push_back("Server"); }
    void UnRegisterOPCProgID(const std::string& id) override { calls.push_back("UnProgID " + id); }
    void UnRegisterOPCServer() override { calls.push_back("UnServer"); }
    std::vector<std::string> calls;
};

// Registry writes refused, as without the rights to them.
class RefusedRegistration final : public desktop::TOpcDaRegistration {
public:
    // Both ProgID calls throw while the server calls do nothing, so the first step of the register
    // command and of the unregister command fails.
    void RegisterOPCProgID(const std::string&) override { throw std::runtime_error("access denied"); }
    void RegisterOPCServer() override {}
    void UnRegisterOPCProgID(const std::string&) override { throw std::runtime_error("access denied"); }
    void UnRegisterOPCServer() override {}
};

// The window is built over a station file without a station and a "cnf.ini" that turns the
// exchange log on, with the registration and the shell-open callback taken from the fixture.
class Menus : public ::testing::Test {
protected:
    void SetUp() override
    {
        temp.Write("iec104.cfg", ";kol,0\r\n");
        temp.Write("cnf.ini", "[Save_Obmen_v_File]\r\nSave_Obmen_v_File=1\r\n");
        // Both are set before FormCreate builds the window and its commands.
        form.SetRegistration(registration);
        // Records each path the help command asks to open and answers with shellOpens, which a
        // test may set to false before the trigger.
        form.SetShellOpen([this](const std::string& path) {
            opened.push_back(path);
            return shellOpens;
        });
        form.FormCreate();
    }
    // Finds a menu action by its object name; findChild gives nullptr when no child has that name.
    QAction* Action(const char* name) { return form.findChild<QAction*>(name); }

    TempDir temp;
    desktop::TDesktopService service{temp.path(), false};
    desktop::TNullOpcDaServer opcDa;
    RecordingPrompts prompts;
    desktop::TOPCForm form{service, opcDa, prompts, false};
    RecordingRegistration registration;
    std::vector<std::string> opened;
    bool shellOpens = true;
};

TEST_F(Menus, LogSwitchStartsFromTheFileAndNeverWritesIt)
{
    // Kept to compare at the end: two toggles must leave "cnf.ini" byte for byte as it was.
    const std::string cnf = temp.Read("cnf.ini");
    QAction* n15 = Action("N15");
    // "cnf.ini" turned the logs on: the item offers to turn them off.
    EXPECT_EQ(n15->text(), QString::fromUtf8(desktop::texts::LogOff));
    // Turning the logs off shows nothing; turning them on again (second trigger) shows the advice
    // text once.
    n15->trigger();
    EXPECT_FALSE(service.Context().Switches.Save_Obmen_v_File.Get());
    EXPECT_EQ(n15->text(), QString::fromUtf8(desktop::texts::LogOn));
    EXPECT_TRUE(prompts.infos.empty());
    n15->trigger();
    EXPECT_TRUE(service.Context().Switches.Save_Obmen_v_File.Get());
    EXPECT_EQ(prompts.infos, std::vector<std::string>{desktop::texts::LogOnAdvice});
    EXPECT_EQ(temp.Read("cnf.ini"), cnf);
}

TEST_F(Menus, RegistrationHelpAndTheWindowWithoutATray)
{
    // N10 registers and N11 unregisters; each goes ProgID first, then the server.
    Action("N10")->trigger();
    Action("N11")->trigger();
    EXPECT_EQ(registration.calls, (std::vector<std::string>{"ProgID Norvane.OPCServer", "Server",
                                                            "UnProgID Norvane.OPCServer", "UnServer"}));
    // The help document sits in the program folder, so N16 passes its full path to the shell-open
    // callback.
    temp.Write("Norvane.doc", "help");
    Action("N16")->trigger();
    EXPECT_EQ(opened, std::vector<std::string>{temp.path() + "/Norvane.doc"});
    // Headless there is no notification area: the window shows, and a
    // minimise does not hide it where nothing could bring it back.
    EXPECT_TRUE(form.isVisible());
    // processEvents lets the minimise take effect before visibility is checked.
    form.showMinimized();
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.isVisible());
    // The ReadRemote action is hidden in this window.
    EXPECT_FALSE(Action("ReadRemote")->isVisible());
    EXPECT_TRUE(prompts.infos.empty());
}

// Help that cannot be given is said: the document missing from the program
// folder, or no program on the desktop to open it.
TEST_F(Menus, HelpThatCannotBeShownIsSaid)
{
    // The message is the text constant followed by this full path.
    const std::string doc = temp.path() + "/Norvane.doc";
    // No document yet: the shell is never asked and the missing-document message names the path.
    Action("N16")->trigger();
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(prompts.infos, std::vector<std::string>{desktop::texts::HelpMissing + doc});

    prompts.infos.clear();
    temp.Write("Norvane.doc", "help");
    // The document now exists but opening it fails: the path is passed once and the other message
    // follows.
    shellOpens = false;
    Action("N16")->trigger();
    EXPECT_EQ(opened, std::vector<std::string>{doc});
    EXPECT_EQ(prompts.infos, std::vector<std::string>{desktop::texts::HelpNotOpened + doc});
}

TEST_F(Menus, AFailingCommandLandsInTheExceptionLogAndTheWindowGoesOn)
{
    // static_cast assumes the test runs under a TGuardedApplication; nothing checks it here.
    auto& app = *static_cast<desktop::TGuardedApplication*>(qApp);
    // The exception log is written into the temporary folder so the test can read it; it is
    // cleared once the queued commands have run.
    app.SetLogDir(temp.path());
    RefusedRegistration refused;
    form.SetRegistration(refused);
    // Through the event loop, as a click on the menu comes.
    QTimer::singleShot(0, &form, [this] { Action("N10")->trigger(); });
    QTimer::singleShot(0, &form, [this] { Action("N11")->trigger(); });
    temp.Write("Norvane.doc", "help");
    QTimer::singleShot(0, &form, [this] { Action("N16")->trigger(); });
    // One processEvents runs the three queued calls in the order they were queued.
    QCoreApplication::processEvents();
    app.SetLogDir({});
    const std::string log = temp.Read("error_iec104.log");
    // Exactly two records, each ending in CRLF: one for N10 and one for N11, none for the help.
    EXPECT_TRUE(std::regex_match(log, std::regex("([^\r]*: access denied \\. Class Name = std::runtime_error\r\n){2}")))
        << log;
    // The help command after the two failures still ran, once.
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(prompts.infos.empty());
}

TEST(About, ConfiguratorLineOnlyInConfiguratorMode)
{
    // The constructor's flag selects configurator mode.
    desktop::TAboutBox normal(false), configurator(true);
    EXPECT_EQ(normal.findChild<QLabel*>("ConfiguratorLine"), nullptr);
    ASSERT_NE(configurator.findChild<QLabel*>("ConfiguratorLine"), nullptr);
    EXPECT_EQ(configurator.findChild<QLabel*>("ConfiguratorLine")->text(), "Конфигуратор для Linux версии");
    // The version label is the same in either mode.
    EXPECT_EQ(normal.findChild<QLabel*>("Version")->text(), "Version 1.19");
}

TEST(WebAnswer, FromTheDispatchersResult)
{
    // What DesktopWebAnswer is given (type, content), the status and content type it must send,
    // and whether the answer must be a file.
    struct Case {
        const char* type;
        const char* content;
        int status;
        const char* sentType;
        bool file;
    };
    // Empty HTML gives 404; HTML with content gets 200 and a charset; CSS passes unchanged; an
    // image's content is taken as a path, e.g. "/x/web/a.png" gives 200 with filePath set and no
    // body; the configuration file gives 404.
    const Case cases[] = {
        {"text/html", "", 404, "text/html", false},
        {"text/html", "<p>", 200, "text/html; charset=windows-1251", false},
        {"text/css", "a{}", 200, "text/css", false},
        {"image/png", "/x/web/a.png", 200, "image/png", true},
        {"application/octet-stream", "/x/iec104.cfg", 404, "application/octet-stream", false},
    };
    for (const Case& c : cases) {
        const desktop::TWebAnswer a = desktop::DesktopWebAnswer(c.type, "no-cache", c.content);
        EXPECT_EQ(a.status, c.status) << c.type;
        EXPECT_EQ(a.contentType, c.sentType);
        EXPECT_EQ(!a.filePath.empty(), c.file) << c.type;
        // The body is empty exactly when the answer is a file or a 404.
        EXPECT_EQ(a.body.empty(), c.file || c.status == 404) << c.type;
        EXPECT_EQ(a.cacheControl, "no-cache");
    }
    // Only the low 16 bits count: 65536 + 8080 gives 8080, and 65536 gives 0.
    EXPECT_EQ(desktop::WebServerPort(65536 + 8080), 8080);
    EXPECT_EQ(desktop::WebServerPort(65536), 0);
}

TEST(DesktopWebServer, ServesPagesWhilePollingAndRefusesConfigurationFiles)
{
    TempDir temp;
    int port = 0;
    {
        Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
        port = probe.address().port();
    }
    temp.Write("iec104.cfg", ";kol,0\r\n");
    desktop::TDesktopService service(temp.path(), false, "127.0.0.1");
    service.Init();
    service.Context().Switches.UseWebServer = true;
    // The added 65536 checks that the service keeps only the low 16 bits, so WebPort() must equal
    // port.
    service.Context().Switches.Port_WebServ = port + 65536; // the low 16 bits count
    service.Start();
    ASSERT_EQ(service.WebPort(), port);
    // One request per session; the body is returned through the reference, status and content type
    // as the pair.
    auto get = [port](const std::string& path, std::string& body) {
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
        Poco::Net::HTTPRequest request("GET", path, Poco::Net::HTTPRequest::HTTP_1_1);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
        return std::make_pair(static_cast<int>(response.getStatus()), response.getContentType());
    };
    std::string body;
    const auto [status, type] = get("/", body);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(type, "text/html; charset=windows-1251");
    body.clear();
    EXPECT_EQ(get("/iec104.cfg", body).first, 404);
    // The 404 body must not reveal the program folder's path.
    EXPECT_EQ(body.find(temp.path()), std::string::npos);
    service.Stop();
    // After Stop the service reports no web port.
    EXPECT_EQ(service.WebPort(), 0);
}

// What a client of the desktop's web server sends and receives on a raw
// connection of its own.
class DesktopWebClients : public ::testing::Test {
protected:
    // A stylesheet and a 3000-byte image are placed under "web" for the server to serve; the port
    // is set as found, without high bits.
    void SetUp() override
    {
        {
            Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
            port = probe.address().port();
        }
        temp.Write("iec104.cfg", ";kol,0\r\n");
        std::filesystem::create_directories(temp.path() + "/web/css");
        temp.Write("web/css/style.css", "td {}\n");
        temp.Write("web/logo.png", std::string(3000, 'p'));
        service.Init();
        service.Context().Switches.UseWebServer = true;
        service.Context().Switches.Port_WebServ = port;
        service.Start();
        ASSERT_EQ(service.WebPort(), port);
    }
    void TearDown() override { service.Stop(); }

    Poco::Net::StreamSocket Connect(const std::string& from = "127.0.0.1") const
    {
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress::IPv4);
        socket.impl()->bind(Poco::Net::SocketAddress(from, 0));
        socket.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
        return socket;
    }
    // The whole answer to one request, up to the end of the connection.
    std::string Ask(const std::string& request, const std::string& from = "127.0.0.1") const
    {
        Poco::Net::StreamSocket socket = Connect(from);
        (void)::send(socket.impl()->sockfd(), request.data(), request.size(), MSG_NOSIGNAL);
        const auto wait = test::Scaled(std::chrono::seconds(10)); // only a failing server reaches it
        socket.setReceiveTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(wait.count()) * 1000));
        std::string answer;
        char buffer[4096];
        try {
            // Reading stops when receiveBytes returns 0, the server's close; Connection: close in
            // each request makes it close after one answer.
            for (int n = 0; (n = socket.receiveBytes(buffer, sizeof buffer)) > 0;)
                answer.append(buffer, static_cast<std::size_t>(n));
        } catch (const Poco::Exception&) {
            // the wait ran out, or a reset: what came is what is checked
        }
        return answer;
    }
    // Builds a minimal request with Connection: close, so Ask's read ends with the server's close.
    static std::string Get(const std::string& method, const std::string& document)
    {
        return method + " " + document + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    }
    // Text up to the first CRLF; the whole answer if there is none.
    static std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
    // Searches only the head for CRLF, name and ": ", so a name matches only at a line start and
    // in full; returns "-" when absent, so a header missing from both answers compares equal.
    static std::string Header(const std::string& answer, const std::string& name)
    {
        // The +2 keeps the CRLF that ends the last header line, so its value's end is found like
        // the others.
        const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
        const auto at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return "-";
        // 4 is the CRLF before the name plus the ": " after it.
        const auto from = at + 4 + name.size();
        return head.substr(from, head.find("\r\n", from) - from);
    }

    TempDir temp;
    int port = 0;
    // Declared after temp, so temp exists when its path is passed here (members are built in
    // declaration order).
    desktop::TDesktopService service{temp.path(), false, "127.0.0.1"};
};

// A HEAD is its GET without the body; the configuration documents stay
// refused, other methods are not allowed, and a body is never read.
TEST_F(DesktopWebClients, HeadIsGetWithoutItsBody)
{
    struct Case {
        const char* document;
        const char* status;
    } cases[] = {
        {"/", "HTTP/1.1 200 OK"},
        {"/css/style.css", "HTTP/1.1 200 OK"},
        {"/logo.png", "HTTP/1.1 200 OK"},
        {"/iec104.cfg", "HTTP/1.1 404 Not Found"},
        {"/nope.html", "HTTP/1.1 404 Not Found"},
    };
    // Each document is fetched once by GET and once by HEAD on separate connections.
    for (const Case& c : cases) {
        const std::string get = Ask(Get("GET", c.document));
        const std::string head = Ask(Get("HEAD", c.document));
        EXPECT_EQ(StatusLine(get), c.status) << c.document;
        EXPECT_EQ(StatusLine(head), c.status) << c.document;
        // The HEAD must announce the same length, type and caching as the GET, though it sends no
        // body.
        for (const char* name : {"Content-Length", "Content-Type", "Cache-Control"})
            EXPECT_EQ(Header(head, name), Header(get, name)) << c.document << " " << name;
        EXPECT_TRUE(head.ends_with("\r\n\r\n")) << c.document << ": a body follows the head";
    }
    // The image's body, everything after the blank line, must equal the file byte for byte.
    EXPECT_EQ(Ask(Get("GET", "/logo.png")).substr(Ask(Get("GET", "/logo.png")).find("\r\n\r\n") + 4),
              temp.Read("web/logo.png"));
    EXPECT_EQ(StatusLine(Ask(Get("BREW", "/"))), "HTTP/1.1 405 Method Not Allowed");
    // The request announces 100,000,000 body bytes but sends four; a 200 before Ask's wait runs
    // out shows the server answered without reading the body.
    const std::string post = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\nxxxx";
    EXPECT_EQ(StatusLine(Ask(post)), "HTTP/1.1 200 OK");
}

// The desktop's server holds its clients to the bounds fieldgate's does:
// silent connections from many addresses, more of them than there are
// handler threads, hold none of them, and a client is answered at once.
TEST_F(DesktopWebClients, SilentClientsHoldNoThread)
{
    std::vector<Poco::Net::StreamSocket> silent;
    for (int i = 0; i < 48; ++i) {
        silent.push_back(Connect("127.0.20." + std::to_string(i / 16 + 1)));
        // Every second one sends only a request line and never ends its head; the others send
        // nothing.
        if (i % 2 == 0)
            (void)::send(silent.back().impl()->sockfd(), "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
    }
    EXPECT_EQ(StatusLine(Ask(Get("GET", "/css/style.css"))), "HTTP/1.1 200 OK");
}

} // namespace
} // namespace gw::test
