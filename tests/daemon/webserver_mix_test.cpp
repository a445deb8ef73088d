// fieldgate's web server under a randomised mix of clients (testkit's web
// mix) on a large configuration with long Cyrillic names: its memory stays
// within its budget and allowance and comes back once the clients are gone,
// and a normal client of another address is served within the README's
// bound throughout. The seed is printed; GATEWAY_WEB_MIX_SEED replays it.

#include "support/web_memory.h"

#include "testkit/mix_web_server.h"
#include "testkit/time_scale.h"
#include "testkit/web_mix.h"

#include <gtest/gtest.h>

#include <chrono>

namespace gw {
namespace {

TEST(WebServerMix, AnyMixOfClientsStaysWithinTheBudgetAndServesAnother)
{
    const test::TMixWebServer server;
    const test::TWebMixTargets targets = test::TMixWebServer::Targets();
    test::TWebMixOptions options;
    options.clients = 120;
    options.atOnce = 32;
    options.maxSeconds = static_cast<int>(test::Scaled(std::chrono::seconds(30)).count() / 1000);
    test::ExpectWebMixWithinBounds(server.Port(), targets, options);
}

} // namespace
} // namespace gw
