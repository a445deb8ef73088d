#pragma once
// Whether a connection moves its request body or its answer at a useful
// rate: a step of StepBytes within the last WindowMs (1 KiB/s). One that
// keeps up keeps its place when the server is full; one that does not, a
// body or answer that has not yet moved a step among them, is as a
// connection waiting for its request, and makes room for a newcomer.

#include <cstddef>
#include <cstdint>

namespace gw {

class THttpProgress {
public:
    static constexpr std::size_t StepBytes = 2048;
    static constexpr std::int64_t WindowMs = 2'000;

    // The body or the answer begins to move.
    void Start(std::int64_t nowMs)
    {
        sinceMs_ = nowMs;
        stepBytes_ = 0;
        stepped_ = false;
    }
    void Moved(std::size_t bytes, std::int64_t nowMs)
    {
        stepBytes_ += bytes;
        if (stepBytes_ < StepBytes)
            return;
        sinceMs_ = nowMs;
        stepBytes_ = 0;
        stepped_ = true;
    }
    bool Useful(std::int64_t nowMs) const { return stepped_ && nowMs - sinceMs_ < WindowMs; }
    // When the body or answer began, or last completed a step.
    std::int64_t SinceMs() const { return sinceMs_; }

private:
    std::int64_t sinceMs_ = 0;
    std::size_t stepBytes_ = 0;
    bool stepped_ = false;
};

} // namespace gw
