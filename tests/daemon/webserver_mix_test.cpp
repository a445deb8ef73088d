// fieldgate's web server under a randomised mix of clients (testkit's web
// mix) on a large configuration with long Cyrillic names: its memory stays
// within its budget and allowance and comes back once the clients are gone,
// and a normal client of another address is served within the README's
// bound throughout. The seed is printed; GATEWAY_WEB_MIX_SEED replays it.

#include "daemon/httphandler.h"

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
// What the server holds beside its budget, and how near idle it comes back,
// as the README states them.
constexpr double AllowanceMiB = 16;
constexpr double BackWithinMiB = 16;

bool ResidentMemoryIsMeasured()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false; // freed memory stays in the sanitizer's quarantine or shadow
#else
    return true;
#endif
}

// Whether the resident memory comes down to at most mib within a generous wait.
bool AwaitResidentAtMost(double mib)
{
    const auto until = std::chrono::steady_clock::now() + test::Scaled(std::chrono::seconds(30));
    while (test::ResidentMiB() > mib) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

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
    options.seed = test::WebMixSeed();
    std::cout << "web mix seed " << options.seed << " (GATEWAY_WEB_MIX_SEED replays it)\n";
    SCOPED_TRACE("web mix seed " + std::to_string(options.seed));

    // One making of the largest page, alone, on this machine now: a client
    // waits for about one of each address ahead of it at most.
    const test::TFetched alone = test::Fetch("127.0.38.1", server.Port(), test::GetRequest(targets.largestPage));
    ASSERT_EQ(alone.bodyBytes, alone.length);
    const double bound = options.addresses * alone.seconds * test::TimeScale();

    const test::TWebMixResult mix = test::RunWebMix(server.Port(), targets, options);
    std::cout << "  " << mix.planned << " clients planned\n";
    for (const auto& [kind, count] : mix.kinds)
        std::cout << "  " << kind << ": " << count << "\n";
    for (const auto& [status, count] : mix.statuses)
        std::cout << "  " << status << ": " << count << "\n";
    std::cout << "  normal client: " << mix.normalSeconds.size() << " requests, p99 " << mix.NormalP99() << " s (bound "
              << bound << " s); memory idle " << mix.idleMiB << " MiB, peak " << mix.peakMiB << " MiB\n";

    EXPECT_EQ(mix.normalFailed, 0) << "requests of the normal client not answered whole";
    EXPECT_FALSE(mix.normalSeconds.empty());
    EXPECT_LT(mix.NormalP99(), bound);
    if (!ResidentMemoryIsMeasured())
        return; // a sanitizer's build is slower than the server's deadlines, which do not scale
    for (const auto& [status, count] : mix.statuses)
        EXPECT_EQ(status.find("(no answer)"), std::string::npos) << count << " clients of the mix got no answer";
    EXPECT_LT(mix.peakMiB - mix.idleMiB, static_cast<double>(THttpLimits().MaxHeldAnswerBytes >> 20) + AllowanceMiB);
    EXPECT_TRUE(AwaitResidentAtMost(mix.idleMiB + BackWithinMiB))
        << "idle " << mix.idleMiB << " MiB, now " << test::ResidentMiB() << " MiB";
}

} // namespace
} // namespace gw
