// opcstation's web server under the same randomised mix of clients as
// fieldgate's (testkit's web mix), on a large configuration with long
// Cyrillic names: its memory stays within the web server's budget and
// allowance and comes back once the clients are gone, and a normal client of
// another address is served within the README's bound throughout. The seed
// is printed; GATEWAY_WEB_MIX_SEED replays it.

#include "desktop/desktop_web_server.h"
#include "support/web_memory.h"
#include "webserver/httpgate.h"

#include "testkit/free_port.h"
#include "testkit/large_web_service.h"
#include "testkit/raw_http.h"
#include "testkit/resident_memory.h"
#include "testkit/temp_dir.h"
#include "testkit/time_scale.h"
#include "testkit/web_mix.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

namespace gw::test {
namespace {

TEST(DesktopWebMix, AnyMixOfClientsStaysWithinTheBudgetAndServesAnother)
{
    TLargeWebService service(80);
    TempDir dir;
    std::filesystem::create_directories(dir.File("web/css"));
    dir.Write("web/css/style.css", "td {}");
    desktop::TDesktopWebServer server(service.Context(), dir.path(), "127.0.0.1");
    server.Start(FreePort());
    const auto port = static_cast<std::uint16_t>(server.Port());

    TWebMixTargets targets; // the desktop takes no upload: those of the mix are refused
    TWebMixOptions options;
    options.clients = 120;
    options.atOnce = 32;
    options.maxSeconds = static_cast<int>(Scaled(std::chrono::seconds(30)).count() / 1000);
    ExpectWebMixWithinBounds(port, targets, options);
}

} // namespace
} // namespace gw::test
