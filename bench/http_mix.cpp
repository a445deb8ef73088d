// fieldgate's web server under testkit's randomised mix of clients (readers,
// slow and non-reading clients, clients that ask and close, floods of empty
// lines, heads too large, uploads with and without the password, static
// files, HEADs, from 32 addresses) on 199 stations x 300 values whose names
// are 80 Cyrillic letters longer (a measurement page of about 18 MB). One
// run of the mix per row, seed 1 (GATEWAY_WEB_MIX_SEED is not read): pages_per_s is what the mix's normal client
// of another address got answered ("/reg.php" and a style sheet, each on a
// connection of its own, 10 ms apart), p99_ms its slowest but one in a
// hundred, peak_MiB this process's resident memory at its most over idle.

#include "testkit/mix_web_server.h"
#include "testkit/web_mix.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace gw;

void BM_NormalClientUnderTheMix(benchmark::State& state)
{
    const test::TMixWebServer server;
    const test::TWebMixTargets targets = test::TMixWebServer::Targets();
    test::TWebMixOptions options;
    options.clients = static_cast<int>(state.range(0));
    options.atOnce = 32;
    options.maxSeconds = 60;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const test::TWebMixResult mix = test::RunWebMix(server.Port(), targets, options);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["pages_per_s"] = static_cast<double>(mix.normalSeconds.size()) / seconds;
        state.counters["p99_ms"] = mix.NormalP99() * 1000;
        state.counters["peak_MiB"] = mix.peakMiB - mix.idleMiB;
        state.counters["failed"] = mix.normalFailed;
    }
}
BENCHMARK(BM_NormalClientUnderTheMix)->Arg(120)->Arg(480)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
