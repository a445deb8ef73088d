#pragma once
// The resident memory of this process, for tests and benchmarks that watch
// what a long run costs.

#include <unistd.h>

#include <cstdio>

namespace gw::test {

// VmRSS in MiB, from /proc/self/statm; 0 when it cannot be read.
inline double ResidentMiB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The most resident memory since the last ResetPeakResident (VmHWM of
// /proc/self/status) in MiB; 0 when it cannot be read.
inline double PeakResidentMiB()
{
    double kib = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %lf kB", &kib) == 1)
                break;
        std::fclose(f);
    }
    return kib / 1024.0;
}

// Starts PeakResidentMiB afresh from the resident memory of now; false when
// the system does not let it.
inline bool ResetPeakResident()
{
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    const bool written = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && written;
}

} // namespace gw::test
