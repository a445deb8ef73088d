// opcstation's web server under the same randomised mix of clients as
// fieldgate's (testkit's web mix), on a large configuration with long
// Cyrillic names: its memory stays within the web server's budget and
// allowance and comes back once the clients are gone, and a normal client of
// another address is served within the README's bound throughout. The seed
// is printed; GATEWAY_WEB_MIX_SEED replays it.

#include "desktop/desktop_web_server.h"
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

bool AwaitResidentAtMost(double mib)
{
    const auto until = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(30));
    while (ResidentMiB() > mib) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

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
    options.seed = WebMixSeed();
    std::cout << "web mix seed " << options.seed << " (GATEWAY_WEB_MIX_SEED replays it)\n";
    SCOPED_TRACE("web mix seed " + std::to_string(options.seed));

    const TFetched alone = Fetch("127.0.38.1", port, GetRequest(targets.largestPage));
    ASSERT_EQ(alone.bodyBytes, alone.length);
    const double bound = options.addresses * alone.seconds * TimeScale();

    const TWebMixResult mix = RunWebMix(port, targets, options);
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
        << "idle " << mix.idleMiB << " MiB, now " << ResidentMiB() << " MiB";
}

} // namespace
} // namespace gw::test
