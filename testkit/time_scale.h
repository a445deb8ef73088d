#pragma once
// How much slower than the plain build the tests of this build run. The test
// presets set GATEWAY_TIME_SCALE (the sanitizers and qemu-user are slower), and
// a wait that only a failing program should reach grows with it, so a slow
// build on a busy machine does not reach it instead.

#include <chrono>
#include <cstdlib>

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

} // namespace gw::test
