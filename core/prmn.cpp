/*
 * Stores the link parameters of each 104 channel as fixed 160-byte record images and moves them
 * between memory and the parameter file. The file holds an 8-byte header (version, then record
 * count), the records, and a 4-byte checksum. ReadPrmnBin and WritePrmnBin must feed TCrcCheck in
 * the same order: the version, then each record image. Reading stages every record and checks
 * size, version and checksum before the caller's array changes. The other functions work on a
 * single record: its timers, its silence limit and its default profile.
 */
#include "core/prmn.h"

#include "core/cp1251.h"
#include "core/crc.h"
#include "core/files.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace gw {

namespace {

constexpr std::size_t RecordSize = sizeof(TPrmn);
constexpr std::size_t HeaderSize = 8;
constexpr std::size_t ChecksumSize = 4;

// The whole struct image, padding bytes included: the checksum and the file hold exactly these 160
// bytes.
std::span<const std::uint8_t> Bytes(const TPrmn& prm)
{
    return {reinterpret_cast<const std::uint8_t*>(&prm), RecordSize};
}

// Native byte order, which the header asserts is little-endian, so the file is little-endian.
void PutInt(std::string& out, std::int32_t value)
{
    char bytes[4];
    std::memcpy(bytes, &value, 4);
    out.append(bytes, 4);
}

bool ReadInt(std::istream& in, std::int32_t& value)
{
    char bytes[4];
    if (!in.read(bytes, 4))
        return false;
    std::memcpy(&value, bytes, 4);
    return true;
}

// A length byte read from the file may exceed 32; clamping keeps the stored record's length within
// chars.
void ClampLength(TShortString32& s) { s.len = std::min<std::uint8_t>(s.len, TShortString32::MaxLength); }

} // namespace

std::string TShortString32::Raw() const { return std::string(chars.data(), std::min<std::size_t>(len, MaxLength)); }

void TShortString32::SetRaw(std::string_view bytes)
{
    const std::size_t n = std::min(bytes.size(), MaxLength);
    std::memcpy(chars.data(), bytes.data(), n);
    len = static_cast<std::uint8_t>(n);
}

std::string TShortString32::Text() const { return Cp1251ToUtf8(Raw()); }

void TShortString32::SetText(std::string_view utf8) { SetRaw(Utf8ToCp1251(utf8)); }

TPrmnArray MakePrmn104() { return TPrmnArray(PrmnCount); }

std::vector<std::string> MendLinkTimers(TPrmn& prm)
{
    std::vector<std::string> mended;
    // A timer that fails its check is replaced by def, and a text naming it and its old value is
    // added to the result.
    const auto mend = [&mended](const char* name, std::int32_t& t, bool ok, std::int32_t def) {
        if (ok)
            return;
        mended.push_back(std::string(name) + " " + std::to_string(t) + ", взято " + std::to_string(def));
        t = def;
    };
    const auto in = [](std::int32_t t, std::int32_t max) { return t >= MinTimerMs && t <= max; };
    // A t0 of 0 passes the check because it stands for DefaultT0Ms.
    mend("t0", prm.t0, prm.t0 == 0 || in(prm.t0, MaxTimerMs), DefaultT0Ms);
    // t1 is mended before t2, so t2's bound and default see a valid t1: a t1 of 8000 gives t2 a
    // default of 4000, a t1 of 15000 gives 10000.
    mend("t1", prm.t1, in(prm.t1, MaxTimerMs), 15000);
    mend("t2", prm.t2, in(prm.t2, MaxTimerMs) && prm.t2 < prm.t1, 10000 < prm.t1 ? 10000 : prm.t1 / 2);
    mend("t3", prm.t3, in(prm.t3, MaxT3Ms), 20000);
    return mended;
}

std::int64_t SilenceLimitMs(const TPrmn& prm)
{
    // Summed in 64 bits, so an unmended t3 and t1 near the int32 maximum cannot overflow. Example:
    // t0 0, t3 20000, t1 15000 gives max(30000, 35000) = 35000.
    const std::int64_t t0 = prm.t0 != 0 ? prm.t0 : DefaultT0Ms;
    return std::max(t0, std::int64_t{prm.t3} + prm.t1);
}

void SetPrmnDefault(TPrmn& prm, int kind, std::string_view host, std::int32_t port)
{
    // Only PrmnKind104 selects the client profile; neither profile sets LinkAddress1, PollingCycle
    // or prWork1.
    const bool client = kind == PrmnKind104;
    prm.Name.SetRaw(client ? "Client104" : "Master101");
    if (client) {
        prm.Host.SetRaw(host);
        prm.Port = port;
        prm.t0 = DefaultT0Ms;
        prm.t1 = 15000;
        prm.t2 = 10000;
        prm.t3 = 20000;
        prm.kMax = 12;
        prm.wMax = 8;
        prm.ReceiveBufferLength = 100;
    }
    prm.OriginatorAddress = 0;
    prm.sz_LinkAddress = client ? 0 : 1;
    prm.ConfirmationTimeout = 5000;
    prm.TerminationTimeout = 30000;
    prm.RetryCount = 3;
    prm.RetryTimeOut = client ? 20000 : 2000;
    prm.CommonAsduAddress = 3;
    prm.sz_ASDUAddress = client ? 2 : 1;
    prm.sz_InfObjAddress = client ? 3 : 2;
    prm.sz_COT = client ? 2 : 1;
    prm.ClockSinhronizationCheck = 0;
    prm.ClockSinhronizationTime = 30;
}

bool ReadPrmnBin(const std::string& fileName, std::span<TPrmn> prmn104)
{
    // Opened at the end so that tellg gives the file size.
    std::ifstream in(fileName, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const auto fileSize = static_cast<std::int64_t>(in.tellg());
    in.seekg(0);
    std::int32_t version = 0, count = 0;
    if (!ReadInt(in, version) || !ReadInt(in, count) || version != PrmnFileVersion || count < 0)
        return false;
    // A count the file cannot hold is refused before anything is read.
    const std::int64_t needed = static_cast<std::int64_t>(HeaderSize + ChecksumSize)
                                + static_cast<std::int64_t>(count) * static_cast<std::int64_t>(RecordSize);
    // Example: 998 records need 8 + 4 + 998 * 160 = 159692 bytes.
    if (needed > fileSize)
        return false;

    // Must match WritePrmnBin: the version first, then each record; the count is not fed to the
    // checksum.
    TCrcCheck crc;
    crc.Add(version);
    // Records are staged here, so prmn104 changes only after the checksum matches.
    std::vector<TPrmn> records(std::min<std::size_t>(static_cast<std::size_t>(count), prmn104.size()));
    TPrmn beyond; // records past the array: checked, not kept
    for (std::int32_t i = 0; i < count; ++i) {
        // Every surplus record overwrites beyond; it is still read and checksummed, because the
        // stored checksum follows it.
        TPrmn& record = static_cast<std::size_t>(i) < records.size() ? records[i] : beyond;
        if (!in.read(reinterpret_cast<char*>(&record), RecordSize))
            return false;
        crc.Add(Bytes(record));
    }
    std::int32_t stored = 0;
    if (!ReadInt(in, stored) || stored != crc.Value())
        return false;
    // Lengths are clamped only after the check, because the checksum covers the raw bytes as
    // stored.
    for (std::size_t i = 0; i < records.size(); ++i) {
        ClampLength(records[i].Name);
        ClampLength(records[i].Host);
        prmn104[i] = records[i];
    }
    return true;
}

bool WritePrmnBin(const std::string& fileName, std::span<const TPrmn> prmn104, int count)
{
    // A negative count writes no records; a count above the array's size writes the whole array.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)), prmn104.size());
    TCrcCheck crc;
    crc.Add(PrmnFileVersion);
    std::string image;
    // The complete image is built in memory and handed to WriteWholeFile in one call.
    image.reserve(HeaderSize + n * RecordSize + ChecksumSize);
    PutInt(image, PrmnFileVersion);
    PutInt(image, static_cast<std::int32_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
        const auto bytes = Bytes(prmn104[i]);
        image.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        crc.Add(bytes);
    }
    PutInt(image, crc.Value());
    return WriteWholeFile(fileName, image);
}

bool RdWrPrmnBin(std::uint8_t mode, const std::string& fileName, std::span<TPrmn> prmn104, bool prmTFromCfg,
                 int kpCount)
{
    if (prmTFromCfg)
        return true;
    switch (mode) {
    case 0: return ReadPrmnBin(fileName, prmn104);
    case 1: return WritePrmnBin(fileName, prmn104, kpCount);
    default: return true;
    }
}

} // namespace gw
