/*
 * Measures the web server under a randomised mix of clients. It first times one fetch of the
 * largest page alone, then runs the mix and prints its seed and the counts of kinds and statuses.
 * The normal client's 99th percentile must stay below a bound derived from that single fetch.
 * Memory checks run only in builds where resident memory is measured.
 */
#include "support/web_memory.h"

#include "testkit/raw_http.h"
#include "testkit/resident_memory.h"
#include "testkit/time_scale.h"
#include "webserver/httpgate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>

namespace gw::test {

// Sanitizer and cross builds report false, so memory checks are skipped in them.
bool ResidentMemoryIsMeasured()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(GATEWAY_CROSS_BUILD)
    return false;
#else
    return true;
#endif
}

bool AwaitResidentAtMost(double mib)
{
    // Polls for up to 30 seconds, so memory that is given back late still passes.
    return Eventually([mib] { return ResidentMiB() <= mib; }, std::chrono::seconds(30));
}

void ExpectWebMixWithinBounds(std::uint16_t port, const TWebMixTargets& targets, TWebMixOptions options)
{
    // The caller's seed is always replaced by WebMixSeed, and printing it lets a run be repeated.
    options.seed = WebMixSeed();
    std::cout << "web mix seed " << options.seed << " (GATEWAY_WEB_MIX_SEED replays it)\n";
    SCOPED_TRACE("web mix seed " + std::to_string(options.seed));

    // One making of the largest page, alone, on this machine now: a client
    // waits for about one of each address ahead of it at most.
    const TFetched alone = Fetch("127.0.38.1", port, GetRequest(targets.largestPage));
    ASSERT_EQ(alone.bodyBytes, alone.length);
    // For example, 8 addresses × 0.05 s per page × a scale of 1 gives a bound of 0.4 s.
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
    // The growth limit is the answer budget in whole MiB (the shift drops the rest) plus the 16
    // MiB allowance.
    EXPECT_LT(mix.peakMiB - mix.idleMiB, static_cast<double>(THttpLimits().MaxHeldAnswerBytes >> 20) + WebAllowanceMiB);
    EXPECT_TRUE(AwaitResidentAtMost(mix.idleMiB + WebBackWithinMiB))
        << "idle " << mix.idleMiB << " MiB, now " << ResidentMiB() << " MiB";
}

} // namespace gw::test
