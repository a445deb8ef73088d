#pragma once
// The web server's memory as the tests measure it against the README's
// bounds, and the randomised mix of clients run against either program's
// server with its checks.

#include "testkit/web_mix.h"

#include <cstdint>

namespace gw::test {

// What the server holds beside the budget of its answers (threads, a
// snapshot's station rows, buffers of a row), and how near idle it comes
// back once its clients are gone, as the README states them.
constexpr double WebAllowanceMiB = 16;
constexpr double WebBackWithinMiB = 16;

// False in a sanitizer's build, where freed memory stays in its quarantine
// or shadow, and under qemu-user, whose own translation cache grows with
// what it runs: resident memory then says nothing of the server's. The
// server's deadlines do not scale with such builds either.
bool ResidentMemoryIsMeasured();

// Whether the resident memory comes down to at most mib within a generous wait.
bool AwaitResidentAtMost(double mib);

// Runs the mix (its seed printed for replay) against the server on port:
// the normal client is answered whole within about one making of the
// largest page per address; where memory is measured, every client of the
// mix is answered, the peak stays below idle + budget + allowance and the
// memory comes back near idle.
void ExpectWebMixWithinBounds(std::uint16_t port, const TWebMixTargets& targets, TWebMixOptions options);

} // namespace gw::test
