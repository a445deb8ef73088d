#pragma once
// Local date-times for tests, written as their fields.

#include "core/datetime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace gw::test {

inline TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    TDateTime dt = 0;
    EXPECT_TRUE(TryEncodeDateTime({y, mo, d, h, mi, s, ms}, dt)) << y << "-" << mo << "-" << d;
    return dt;
}

inline // "YYYY-MM-DDThh:mm:ss.zzz" of a local date-time, as kpsim's "set ... time=" takes it.
    std::string
    KpsimTime(TDateTime dt)
{
    TDateTimeParts p;
    EXPECT_TRUE(TryDecodeDateTime(dt, p));
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second, p.millisecond);
    return text;
}

} // namespace gw::test
