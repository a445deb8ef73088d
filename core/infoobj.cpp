#include "core/infoobj.h"

#include "core/logcategories.h"
#include "core/messbuff.h"

#include <algorithm>
#include <ctime>

namespace gw {

namespace {

// TryEncodeDateTime with the date of the last call kept: the time tags of a
// stream mostly share their date, and its check and day count are most of
// the work. The same sum as TryEncodeDateTime's, so the same time.
bool EncodeTimeTag(const TDateTimeParts& p, TDateTime& dt)
{
    struct TDay {
        int year = 0, month = 0, day = 0;
        double days = 0;
    };
    thread_local TDay last;
    if (p.year != last.year || p.month != last.month || p.day != last.day) {
        TDateTimeParts midnight;
        midnight.year = p.year;
        midnight.month = p.month;
        midnight.day = p.day;
        TDateTime days = 0;
        if (!TryEncodeDateTime(midnight, days) || days < 0)
            return TryEncodeDateTime(p, dt);
        last = {p.year, p.month, p.day, days};
    }
    if (p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 || p.second > 59 || p.millisecond < 0
        || p.millisecond > 999)
        return false;
    const double ms = ((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.millisecond;
    dt = last.days + ms / MsPerDay;
    return true;
}

// A short tag (CP24Time2a: minute, second and millisecond; two bytes: the
// millisecond of the minute) completed from the reception time now: the
// latest time not after it whose local minute and second are the tag's.
// Counted back on the real clock, not on local time, so that the hour that
// summer time skips or repeats is neither counted nor lost. False when now
// has no place on the real clock.
bool CompleteShortTag(const TDateTimeParts& tag, int length, TDateTime now, TDateTime& dt)
{
    TDateTimeParts n;
    if (!TryDecodeDateTime(now, n))
        return false;
    std::tm local{};
    local.tm_year = n.year - 1900;
    local.tm_mon = n.month - 1;
    local.tm_mday = n.day;
    local.tm_hour = n.hour;
    local.tm_min = n.minute;
    local.tm_sec = n.second;
    local.tm_isdst = -1;
    const std::time_t received = std::mktime(&local);
    if (received == static_cast<std::time_t>(-1))
        return false;
    // Local and real minutes turn together: summer time moves a whole hour.
    const std::int64_t period = length >= 3 ? 3'600'000 : 60'000;
    const auto inPeriod = [length](const TDateTimeParts& p) {
        return (length >= 3 ? p.minute * 60'000 : 0) + p.second * 1000 + p.millisecond;
    };
    const std::int64_t back = ((inPeriod(n) - inPeriod(tag)) % period + period) % period;
    const std::int64_t sentMs = static_cast<std::int64_t>(received) * 1000 + n.millisecond - back;
    const std::time_t sent = static_cast<std::time_t>(sentMs >= 0 ? sentMs / 1000 : (sentMs - 999) / 1000);
    std::tm at{};
    if (!localtime_r(&sent, &at))
        return false;
    TDateTimeParts p;
    p.year = at.tm_year + 1900;
    p.month = at.tm_mon + 1;
    p.day = at.tm_mday;
    p.hour = at.tm_hour;
    p.minute = at.tm_min;
    p.second = std::min(at.tm_sec, 59); // a leap second stands as the one before
    p.millisecond = static_cast<int>(sentMs - static_cast<std::int64_t>(sent) * 1000);
    return EncodeTimeTag(p, dt);
}

} // namespace

int GetObjAddr(std::span<const std::uint8_t> bytes, std::size_t& position, int width)
{
    if (width < 1 || width > 3 || position > bytes.size() || bytes.size() - position < std::size_t(width))
        return 0;
    int addr = 0;
    for (int i = width - 1; i >= 0; --i)
        addr = addr << 8 | bytes[position + i];
    position += static_cast<std::size_t>(width);
    return addr;
}

bool GetDate(std::span<const std::uint8_t> bytes, std::size_t position, TDateTime& dt, int length, const TClock& clock,
             TMessBuff* log)
{
    if (length < 2 || length > 7 || position > bytes.size() || bytes.size() - position < std::size_t(length))
        return false;
    const std::uint8_t* b = bytes.data() + position;
    TDateTimeParts p;
    const int ms = b[0] | b[1] << 8;
    p.second = ms / 1000;
    p.millisecond = ms % 1000;
    if (length == 7) {
        p.minute = b[2] & 0x3F;
        p.hour = b[3] & 0x1F;
        p.day = b[4] & 0x1F;
        p.month = b[5] & 0x0F;
        p.year = (b[6] & 0x7F) + 2000;
        if (p.year <= 2000 || p.minute > 59 || p.hour > 23 || p.second > 59 || p.day < 1 || p.day > 32 || p.month < 1
            || p.month > 12)
            return true;
        TDateTime decoded = 0;
        if (!EncodeTimeTag(p, decoded)) {
            if (log)
                log->Put(LogError, "(err) Error! u_TypeIdent.GetDate(). Плохая метка времени", 0);
            return false;
        }
        dt = decoded;
        return true;
    }
    // A short tag carries no date: it was sent within the hour (or minute)
    // before its reception.
    p.minute = length >= 3 ? b[2] & 0x3F : 0;
    if (p.minute > 59 || p.second > 59)
        return true;
    TDateTime decoded = 0;
    if (!CompleteShortTag(p, length, clock.Now(), decoded)) {
        if (log)
            log->Put(LogError, "(err) Error! u_TypeIdent.GetDate(). Плохая метка времени", 0);
        return false;
    }
    dt = decoded;
    return true;
}

bool TimeTagInvalid(std::span<const std::uint8_t> bytes, std::size_t position, int length)
{
    if (length < 3 || position > bytes.size() || bytes.size() - position < std::size_t(length))
        return false;
    return (bytes[position + 2] & 0x80) != 0;
}

} // namespace gw
