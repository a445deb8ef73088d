#pragma once
// How much slower than the plain build the tests of this build run. The test
// presets set GATEWAY_TIME_SCALE (the sanitizers and qemu-user are slower), and
// a wait that only a failing program should reach grows with it, so a slow
// build on a busy machine does not reach it instead.

#include <chrono>
#include <cstdlib>
#include <thread>

namespace gw::test {

// GATEWAY_TIME_SCALE as a number, 1 when unset or below 1.
inline double TimeScale()
{
    const char* text = std::getenv("GATEWAY_TIME_SCALE");
    const double scale = text ? std::strtod(text, nullptr) : 1.0;
    return scale > 1.0 ? scale : 1.0;
}

// A wait of the plain build, made as long as this build needs.
inline std::chrono::milliseconds Scaled(std::chrono::milliseconds wait)
{
    using Ms = std::chrono::duration<double, std::milli>;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Ms(wait) * TimeScale());
}

// Polls pred in real time until it holds or the limit (scaled) passes; the
// default limit only a failing program reaches, however slow the machine.
template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    const auto until = std::chrono::steady_clock::now() + Scaled(limit);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace gw::test
