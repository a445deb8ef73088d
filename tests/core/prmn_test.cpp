/*
 * Checks a binary parameter file made of an 8-byte header (version word, record count), fixed
 * 160-byte records and a trailing 4-byte checksum. Helpers build such images by hand with a
 * checksum of their own, so the tests can pin the layout that WritePrmnBin writes byte by byte and
 * check that ReadPrmnBin refuses damaged images. Other tests cover the client and master profiles
 * of SetPrmnDefault, the timer bounds of MendLinkTimers and the single-byte text fields. In
 * Defaults, record 0 has Port 2404, which later tests use to show that a failed read loaded
 * nothing.
 */
#include "core/prmn.h"

#include "testkit/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>

namespace gw {
namespace {

using test::TempDir;
using Bytes = std::string;

// Reads 4 bytes at offset at into a host-order int32; memcpy avoids an unaligned access. The
// caller must make sure that at + 4 does not pass the end.
std::int32_t LoadInt(const Bytes& b, std::size_t at)
{
    std::int32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

void StoreInt(Bytes& b, std::size_t at, std::int32_t v) { std::memcpy(b.data() + at, &v, 4); }

// The file's checksum computed here on its own, from the file's bytes.
std::int32_t FileChecksum(const Bytes& file)
{
    // The sum starts from the version word, adds every byte from offset 8 up to the checksum slot
    // and folds back by 0x0FFFFFFF whenever it grows past that, so the cast to int32 cannot
    // overflow. The count word at 4..7 is never summed. An image with 0 records sums nothing and
    // gets the version itself. The file must hold at least 12 bytes, or size() - 4 wraps.
    std::int64_t sum = LoadInt(file, 0);
    const std::size_t end = file.size() - 4;
    for (std::size_t i = 8; i < end; ++i) {
        sum += static_cast<std::uint8_t>(file[i]);
        if (sum > 0x0FFFFFFF)
            sum -= 0x0FFFFFFF;
    }
    return static_cast<std::int32_t>(sum);
}

// A file of count records whose record i has Port 1000 + i, with a right checksum.
Bytes MakeFile(std::int32_t count)
{
    // 8 header bytes, 160 per record and 4 for the checksum; for example, count 3 gives 8 + 480 +
    // 4 = 492 bytes, all zero at first.
    Bytes file(8 + 160 * static_cast<std::size_t>(count) + 4, '\0');
    StoreInt(file, 0, PrmnFileVersion);
    StoreInt(file, 4, count);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::size_t rec = 8 + 160 * static_cast<std::size_t>(i);
        // The Name field sits at record offset 0 as a length byte followed by its characters; the
        // Port int sits at offset 68.
        file[rec] = 3;
        std::memcpy(&file[rec + 1], "abc", 3);
        StoreInt(file, rec + 68, 1000 + i);
    }
    // The checksum is computed last, over the finished records; its own slot lies outside the
    // summed range.
    StoreInt(file, file.size() - 4, FileChecksum(file));
    return file;
}

TPrmnArray Defaults()
{
    // Every record gets the 104 client profile, so prmn[0].Port is 2404 until a read overwrites
    // it.
    TPrmnArray prmn = MakePrmn104();
    for (auto& p : prmn)
        SetPrmnDefault(p, PrmnKind104, "127.0.0.1", 2404);
    return prmn;
}

TEST(Prmn, ClientProfile)
{
    TPrmn p;
    // The 'x' fill shows which bytes SetPrmnDefault writes: only the length and the nine letters
    // of "Client104", so chars[9] stays 'x'.
    std::memset(p.Name.chars.data(), 'x', 32);
    p.LinkAddress1 = 7;
    p.PollingCycle = 8;
    p.prWork1 = 1;
    // A 40-character host is cut to the 32 characters the field holds.
    SetPrmnDefault(p, PrmnKind104, std::string(40, '9'), 2404);
    EXPECT_EQ(p.Name.Raw(), "Client104");
    EXPECT_EQ(p.Name.chars[9], 'x'); // only length and nine characters written
    EXPECT_EQ(p.Host.Raw(), std::string(32, '9'));
    EXPECT_EQ(p.Port, 2404);
    EXPECT_EQ(std::vector<int>({p.t0, p.t1, p.t2, p.t3, p.kMax, p.wMax, p.ReceiveBufferLength}),
              std::vector<int>({30000, 15000, 10000, 20000, 12, 8, 100}));
    EXPECT_EQ(std::vector<int>({p.OriginatorAddress, p.sz_LinkAddress, p.ConfirmationTimeout, p.TerminationTimeout,
                                p.RetryCount, p.RetryTimeOut, p.CommonAsduAddress, p.sz_ASDUAddress, p.sz_InfObjAddress,
                                p.sz_COT, p.ClockSinhronizationCheck, p.ClockSinhronizationTime}),
              std::vector<int>({0, 0, 5000, 30000, 3, 20000, 3, 2, 3, 2, 0, 30}));
    // Fields outside the profile keep the values set above.
    EXPECT_EQ(std::vector<int>({p.LinkAddress1, p.PollingCycle, p.prWork1}), std::vector<int>({7, 8, 1}));
}

// The standard's bounds: 1 to 255 s, t3 up to 48 h, t2 below t1, t0 0 too.
TEST(Prmn, LinkTimersOutsideTheStandardsRangeGetTheirDefault)
{
    struct Case {
        std::array<std::int32_t, 4> timers, mended; // t0..t3
        std::size_t texts;
    };
    const Case cases[] = {
        {{30000, 15000, 10000, 20000}, {30000, 15000, 10000, 20000}, 0},
        {{0, 1000, 1000, 172800000}, {0, 1000, 500, 172800000}, 1}, // t2 not below t1: half of t1
        {{999, 0, 10000, 0}, {30000, 15000, 10000, 20000}, 3},
        {{255001, 256000, 255000, 172800001}, {30000, 15000, 10000, 20000}, 4},
        {{30000, 15000, 15000, 20000}, {30000, 15000, 10000, 20000}, 1},
    };
    for (const Case& c : cases) {
        TPrmn p;
        p.t0 = c.timers[0], p.t1 = c.timers[1], p.t2 = c.timers[2], p.t3 = c.timers[3];
        const auto texts = MendLinkTimers(p);
        EXPECT_EQ((std::array<std::int32_t, 4>{p.t0, p.t1, p.t2, p.t3}), c.mended) << c.timers[0];
        EXPECT_EQ(texts.size(), c.texts) << c.timers[0];
    }
    TPrmn p;
    p.t0 = 30000, p.t1 = 15000, p.t2 = 10000, p.t3 = 0;
    // Each mended timer gives one text: the timer's name, the bad value and the value taken.
    EXPECT_EQ(MendLinkTimers(p), std::vector<std::string>{"t3 0, взято 20000"});
}

TEST(Prmn, MasterProfileKeepsLinkFields)
{
    TPrmn p;
    // The client profile is set first; the master call's host "ignored" and port 1 must not
    // replace it.
    SetPrmnDefault(p, PrmnKind104, "10.0.0.5", 2405);
    p.t1 = 111;
    p.kMax = 5;
    SetPrmnDefault(p, 101, "ignored", 1);
    EXPECT_EQ(p.Name.Raw(), "Master101");
    EXPECT_EQ(p.Host.Raw(), "10.0.0.5");
    EXPECT_EQ(p.Port, 2405);
    EXPECT_EQ(p.t1, 111);
    EXPECT_EQ(p.kMax, 5);
    EXPECT_EQ(p.ReceiveBufferLength, 100);
    EXPECT_EQ(std::vector<int>({p.sz_InfObjAddress, p.sz_ASDUAddress, p.sz_COT, p.sz_LinkAddress, p.RetryTimeOut}),
              std::vector<int>({2, 1, 1, 1, 2000}));
}

TEST(Prmn, TextIsWindows1251Inside)
{
    TPrmn p;
    p.Name.SetText("Подстанция");
    // Each Cyrillic letter takes one byte inside the field, so the 10 letters give len 10, and
    // Text() gives back the same string the test passed in.
    EXPECT_EQ(p.Name.len, 10); // one byte a letter
    EXPECT_EQ(p.Name.Text(), "Подстанция");
}

TEST(PrmnFile, WritesTheLayoutAndReadsItBack)
{
    TempDir dir;
    TPrmnArray prmn = Defaults();
    prmn[0].Host.SetRaw("192.168.1.10");
    prmn[1].Port = 2405;
    prmn[1].ClockSinhronizationCheck = 1;
    prmn[1].prWork1 = 1;
    const std::string file = dir.File("iec104sr.bin");
    // Only the first 2 records go into the file.
    ASSERT_TRUE(WritePrmnBin(file, prmn, 2));

    const Bytes image = dir.Read("iec104sr.bin");
    // 8 + 2 * 160 + 4 = 332 bytes.
    ASSERT_EQ(image.size(), 332u);
    EXPECT_EQ(LoadInt(image, 0), 525092);
    EXPECT_EQ(LoadInt(image, 4), 2);
    // Name is at record offset 0 and Host at offset 33, which is one length byte plus 32
    // characters after it; each starts with its length byte.
    EXPECT_EQ(image.substr(8, 10), "\x09"
                                   "Client104");
    EXPECT_EQ(image.substr(8 + 33, 13), "\x0C"
                                        "192.168.1.10");
    // Record 1 starts at 8 + 160 = 168; the offsets inside it are the same as in record 0.
    EXPECT_EQ(LoadInt(image, 8 + 160 + 68), 2405);
    EXPECT_EQ(LoadInt(image, 8 + 160 + 72), 30000); // t0
    EXPECT_EQ(LoadInt(image, 8 + 160 + 132), 3);    // CommonAsduAddress
    EXPECT_EQ(image[8 + 160 + 148], 1);
    EXPECT_EQ(LoadInt(image, 8 + 160 + 156), 1);
    // The checksum is at 332 - 4 = 328.
    EXPECT_EQ(LoadInt(image, 328), FileChecksum(image));

    TPrmnArray back = MakePrmn104();
    ASSERT_TRUE(ReadPrmnBin(file, back));
    // The two records are compared as raw bytes, so a record must come back byte for byte as it
    // was written.
    EXPECT_EQ(std::memcmp(&back[0], &prmn[0], 2 * sizeof(TPrmn)), 0);
    // MakePrmn104 leaves Port 0, so a record past the file's count keeps that value.
    EXPECT_EQ(back[2].Port, 0); // not in the file: untouched
}

TEST(PrmnFile, EmptyFileCarriesTheVersionAsChecksum)
{
    TempDir dir;
    TPrmnArray prmn = MakePrmn104();
    ASSERT_TRUE(WritePrmnBin(dir.File("e.bin"), prmn, 0));
    const Bytes image = dir.Read("e.bin");
    // Count 0 leaves only the header and the checksum, and the checksum equals the version because
    // nothing is summed.
    ASSERT_EQ(image.size(), 12u);
    EXPECT_EQ(LoadInt(image, 8), 525092);
    EXPECT_TRUE(ReadPrmnBin(dir.File("e.bin"), prmn));
}

TEST(PrmnFile, RecordsPastTheArrayAreCheckedNotKept)
{
    TempDir dir;
    // The file holds 1000 records, more than the array; the array keeps its size and is filled
    // from the first records.
    dir.Write("big.bin", MakeFile(1000));
    TPrmnArray prmn = MakePrmn104();
    ASSERT_TRUE(ReadPrmnBin(dir.File("big.bin"), prmn));
    EXPECT_EQ(prmn.size(), PrmnCount);
    EXPECT_EQ(prmn[0].Port, 1000);
    EXPECT_EQ(prmn[997].Port, 1997);
    EXPECT_EQ(prmn[997].Name.Raw(), "abc");

    Bytes bad = MakeFile(1000);
    // The changed byte lies in a record the array never stores, but it is still summed, so the
    // read fails.
    bad[8 + 160 * 999 + 100] ^= 1; // in the last record, never stored
    dir.Write("bad.bin", bad);
    EXPECT_FALSE(ReadPrmnBin(dir.File("bad.bin"), prmn));
}

TEST(PrmnFile, DamagedFilesLoadNothing)
{
    const Bytes good = MakeFile(3);
    struct Case {
        const char* what;
        Bytes file;
    } cases[] = {
        {"wrong version",
         [&] {
             Bytes b = good;
             StoreInt(b, 0, 525093);
             return b;
         }()},
        {"record byte changed",
         [&] {
             Bytes b = good;
             b[8 + 160 + 70] ^= 0x10;
             return b;
         }()},
        {"checksum changed",
         [&] {
             Bytes b = good;
             b[b.size() - 1] ^= 1;
             return b;
         }()},
        {"count lowered",
         [&] {
             Bytes b = good;
             // FileChecksum never sums the count word, so the lowered and raised counts change
             // nothing the checksum covers.
             StoreInt(b, 4, 2);
             return b;
         }()},
        {"count raised",
         [&] {
             Bytes b = good;
             StoreInt(b, 4, 4);
             return b;
         }()},
        {"truncated in a record", good.substr(0, 8 + 160 + 20)},
        {"truncated before the checksum", good.substr(0, good.size() - 2)},
        {"huge count",
         [&] {
             Bytes b = good;
             StoreInt(b, 4, 0x7FFFFFFF);
             return b;
         }()},
        {"negative count",
         [&] {
             Bytes b = good;
             StoreInt(b, 4, -1);
             return b;
         }()},
        {"header only", good.substr(0, 6)},
        {"empty", ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        dir.Write("iec104sr.bin", c.file);
        TPrmnArray prmn = Defaults();
        EXPECT_FALSE(ReadPrmnBin(dir.File("iec104sr.bin"), prmn)) << c.what;
        // The 2404 default in record 0 shows that nothing was stored, even when the file's first
        // records could be read.
        EXPECT_EQ(prmn[0].Port, 2404) << c.what << ": a record was loaded";
    }
    TPrmnArray prmn = Defaults();
    EXPECT_FALSE(ReadPrmnBin(dir.File("missing.bin"), prmn));
}

TEST(PrmnFile, StringLengthsAbove32AreClamped)
{
    Bytes file = MakeFile(1);
    // Length bytes above the 32-byte capacity; the checksum is computed again so that only the
    // clamping is tested.
    file[8] = static_cast<char>(200);      // Name
    file[8 + 33] = static_cast<char>(255); // Host
    StoreInt(file, file.size() - 4, FileChecksum(file));
    TempDir dir;
    dir.Write("f.bin", file);
    TPrmnArray prmn = MakePrmn104();
    ASSERT_TRUE(ReadPrmnBin(dir.File("f.bin"), prmn));
    EXPECT_EQ(prmn[0].Name.len, 32);
    EXPECT_EQ(prmn[0].Host.len, 32);
    EXPECT_EQ(prmn[0].Name.Raw().size(), 32u);
}

TEST(PrmnFile, ModesAndTheConfigurationOwner)
{
    TempDir dir;
    const std::string file = dir.File("iec104sr.bin");
    TPrmnArray prmn = Defaults();
    // The configuration owns the parameters: neither read nor written.
    EXPECT_TRUE(RdWrPrmnBin(1, file, prmn, true, 5));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(RdWrPrmnBin(0, file, prmn, true, 5));

    EXPECT_TRUE(RdWrPrmnBin(1, file, prmn, false, 5));
    // The count argument 5 sets how many records are written: 8 + 5 * 160 + 4 bytes.
    EXPECT_EQ(std::filesystem::file_size(file), 8u + 5 * 160 + 4);
    EXPECT_TRUE(RdWrPrmnBin(0, file, prmn, false, 0));
    // Mode 7 neither reads nor writes, and it returns true.
    EXPECT_TRUE(RdWrPrmnBin(7, dir.File("none.bin"), prmn, false, 5)); // nothing to do
    EXPECT_FALSE(std::filesystem::exists(dir.File("none.bin")));
    EXPECT_FALSE(RdWrPrmnBin(0, dir.File("none.bin"), prmn, false, 5));
    // The write fails when the directory does not exist.
    EXPECT_FALSE(RdWrPrmnBin(1, dir.File("no/dir/iec104sr.bin"), prmn, false, 5));
}

} // namespace
} // namespace gw
