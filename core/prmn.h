#pragma once
// The link parameters of one 104 channel (TPrmn), their two default
// profiles, and the parameter file "iec104sr.bin" that holds the array of
// them as raw record images. The record's byte layout is the file format,
// padding included, so the struct below is laid out byte for byte.

#include "core/capacities.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

// A length byte and up to 32 Windows-1251 characters; bytes past the length
// carry no meaning.
struct TShortString32 {
    static constexpr std::size_t MaxLength = 32;
    std::uint8_t len = 0;
    std::array<char, MaxLength> chars{};

    // The stored bytes (a length above 32 read as 32).
    std::string Raw() const;
    // Cut to 32 bytes; only the length byte and the bytes written change.
    void SetRaw(std::string_view bytes);
    // The same, converted from and to the program's UTF-8.
    std::string Text() const;
    void SetText(std::string_view utf8);

    bool operator==(const TShortString32& other) const { return Raw() == other.Raw(); }
};

struct TPrmn {
    TShortString32 Name;
    TShortString32 Host;
    std::uint8_t padding0[2] = {};
    std::int32_t Port = 0;
    std::int32_t t0 = 0; // ms: making a connection, and the least silence limit (0: DefaultT0Ms)
    std::int32_t t1 = 0; // ms to wait for the acknowledgement of sent frames
    std::int32_t t2 = 0; // ms after the last received I-frame before acknowledging
    std::int32_t t3 = 0; // ms of idleness before a test frame
    std::int32_t kMax = 0;
    std::int32_t wMax = 0;
    std::int32_t ReceiveBufferLength = 0;
    std::int32_t OriginatorAddress = 0;
    std::int32_t LinkAddress1 = 0;
    std::int32_t sz_LinkAddress = 0;
    std::int32_t PollingCycle = 0;
    std::int32_t ConfirmationTimeout = 0;
    std::int32_t TerminationTimeout = 0;
    std::int32_t RetryCount = 0;
    std::int32_t RetryTimeOut = 0;
    std::int32_t CommonAsduAddress = 0;
    std::int32_t sz_ASDUAddress = 0;
    std::int32_t sz_InfObjAddress = 0;
    std::int32_t sz_COT = 0;
    std::uint8_t ClockSinhronizationCheck = 0; // Boolean 0 or 1
    std::uint8_t padding1[3] = {};
    std::int32_t ClockSinhronizationTime = 0;
    std::int32_t prWork1 = 0; // 1 = the channel is enabled

    bool operator==(const TPrmn&) const = default;
};

static_assert(sizeof(TPrmn) == 160);
static_assert(offsetof(TPrmn, Host) == 33 && offsetof(TPrmn, Port) == 68);
static_assert(offsetof(TPrmn, OriginatorAddress) == 100 && offsetof(TPrmn, CommonAsduAddress) == 132);
static_assert(offsetof(TPrmn, ClockSinhronizationCheck) == 148 && offsetof(TPrmn, prWork1) == 156);
static_assert(std::endian::native == std::endian::little, "TPrmn is stored as its little-endian image");

// t0 0 stands for this.
constexpr std::int32_t DefaultT0Ms = 30000;

// The link's time-outs as IEC 60870-5-104 bounds them, in ms: 1 to 255 s,
// t3 up to 48 h, t2 below t1. A t3 or t1 of 0 would have the link test or
// give up at every pass.
constexpr std::int32_t MinTimerMs = 1000, MaxTimerMs = 255000, MaxT3Ms = 48 * 3600 * 1000;
// Each of t0..t3 of prm outside those bounds takes the client profile's
// default (t2 half of t1 when that default is not below t1); one text per
// timer mended, naming it and the value it had.
std::vector<std::string> MendLinkTimers(TPrmn& prm);

// The silence after which a connected channel takes its station for gone:
// t0, or t3 + t1 when that is longer. A quiet station is sent a test frame
// after t3 and has t1 to answer it: a limit below that would drop a healthy
// link before its test frame, while a dead peer is still found by the test
// frame it leaves unanswered. (t0 is the standard's time-out of making a
// connection; it stays the least silence a connected link is given.)
std::int64_t SilenceLimitMs(const TPrmn& prm);

// Records in Prmn104: record i parameterises channel i.
constexpr std::size_t PrmnCount = MaxChannels;
using TPrmnArray = std::vector<TPrmn>;
// 998 zero-filled records.
TPrmnArray MakePrmn104();

constexpr std::int32_t PrmnFileVersion = 525092;
constexpr int PrmnKind104 = 104;

// Kind 104: the client profile with host (cut to 32) and port; any other kind:
// the master profile, which leaves host, port, timers and windows as they are.
void SetPrmnDefault(TPrmn& prm, int kind, std::string_view host, std::int32_t port);

// Reads "iec104sr.bin" into prmn104 (records past its size are checked and
// dropped). The whole file is checked first: version, a count the file
// really holds, the checksum; only then are records stored, with string
// lengths above 32 clamped. False (prmn104 untouched) on any failure.
bool ReadPrmnBin(const std::string& fileName, std::span<TPrmn> prmn104);

// Writes the first count records (count clamped to the array) through a
// temporary file renamed into place. False, and no file changed, on failure.
bool WritePrmnBin(const std::string& fileName, std::span<const TPrmn> prmn104, int count);

// Mode 0 reads, mode 1 writes KpCount records, any other mode does nothing
// (True). When the configuration owns the parameters (prmTFromCfg) the file
// is neither read nor written and the result is True.
bool RdWrPrmnBin(std::uint8_t mode, const std::string& fileName, std::span<TPrmn> prmn104, bool prmTFromCfg,
                 int kpCount);

} // namespace gw
