// fieldgate's web server under a randomised mix of clients (testkit's web
// mix) on a large configuration with long Cyrillic names: its memory stays
// within its budget and allowance and comes back once the clients are gone,
// and a normal client of another address is served within the README's
// bound throughout. The seed is printed; GATEWAY_WEB_MIX_SEED replays it.

#include "daemon/httphandler.h"

#include "support/web_memory.h"

#include "testkit/large_web_service.h"
#include "testkit/one_station.h"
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

namespace gw {
namespace {

constexpr const char* Password = "s3cret";
TEST(WebServerMix, AnyMixOfClientsStaysWithinTheBudgetAndServesAnother)
{
    test::TLargeWebService service(80);
    test::TempDir root;
    std::filesystem::create_directories(root.File("svc/web/css"));
    root.Write("svc/iec104.cfg", "KP,Sever,10.0.0.1,2404\r\n");
    root.Write("svc/cnf.ini", "[pwd]\npwd=s3cret\n");
    root.Write("svc/web/css/style.css", "td {}");
    TShared<bool> reconfigure;
    TFieldgateWeb server(THttpSettings{root.File("svc/"), Password}, service.Snapshot(), reconfigure, "127.0.0.1", 0,
                         THttpLimits(), SystemClock(), service.TagCount());

    test::TWebMixTargets targets;
    targets.password = Password;
    targets.uploadDocument = "/iec104.cfg";
    test::TOneStation station;
    for (int ioa = 1; ioa <= 15'000; ++ioa)
        station.values.push_back({ioa, "Value " + std::to_string(ioa)});
    targets.validUpload = test::OneStationCfg(station);
    test::TWebMixOptions options;
    options.clients = 120;
    options.atOnce = 32;
    options.maxSeconds = static_cast<int>(test::Scaled(std::chrono::seconds(30)).count() / 1000);
    test::ExpectWebMixWithinBounds(server.Port(), targets, options);
}

} // namespace
} // namespace gw
