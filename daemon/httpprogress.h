#pragma once
// Whether a connection moves its request body or its answer at a useful
// rate: each step of StepBytes within WindowMs of the last (1 KiB/s). One
// that keeps up keeps its place when the server is full; one that does not
// is as a connection waiting for its request, and makes room for a
// newcomer.

#include <cstddef>
#include <cstdint>

namespace gw {

class THttpProgress {
public:
    static constexpr std::size_t StepBytes = 2048;
    static constexpr std::int64_t WindowMs = 2'000;

    // The body or the answer begins to move: its first window begins.
    void Start(std::int64_t nowMs)
    {
        stepStartMs_ = nowMs;
        stepBytes_ = 0;
    }
    void Moved(std::size_t bytes, std::int64_t nowMs)
    {
        stepBytes_ += bytes;
        if (stepBytes_ >= StepBytes)
            Start(nowMs);
    }
    bool Useful(std::int64_t nowMs) const { return nowMs - stepStartMs_ < WindowMs; }

private:
    std::int64_t stepStartMs_ = 0;
    std::size_t stepBytes_ = 0;
};

} // namespace gw
