/*
 * A small IEC 60870-5-104 controlling station over one TCP socket. SendAsdu and SendAck wrap bytes
 * in an APCI that carries 15-bit send and receive counters. Reads go through Fill, which buffers
 * socket bytes until a deadline, and ReadFrame cuts whole APDUs out of that buffer by their length
 * byte. recvSeq_ advances only when ReadFrame returns an I-frame, so the N(R) of later sends
 * acknowledges exactly the frames read that way; bytes taken by ReadBytes are not counted. Read
 * timeouts are scaled through Scaled.
 */
#include "test_link.h"

#include "testkit/time_scale.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>

#include <cstdio>
#include <sstream>

namespace gw::test {

// Whitespace-separated hex tokens: "68 04" gives {0x68, 0x04}; std::stoul throws on a token that
// is not hex.
TBytes FromHex(const std::string& hex)
{
    TBytes out;
    std::istringstream in(hex);
    for (std::string byte; in >> byte;)
        out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
    return out;
}

std::string ToHex(const TBytes& bytes)
{
    std::string out;
    char hex[4];
    for (const std::uint8_t b : bytes) {
        // Four bytes fit a blank, two digits and the terminator; only the first byte has no
        // leading blank, so {0x68, 0x04} gives "68 04".
        std::snprintf(hex, sizeof hex, out.empty() ? "%02X" : " %02X", b);
        out += hex;
    }
    return out;
}

// More than six bytes means an ASDU follows the header; a clear low bit in the first control octet
// marks an I-frame, while S- and U-frames set it.
bool IsIFrame(const TBytes& apdu) { return apdu.size() > 6 && (apdu[2] & 0x01) == 0; }

TBytes AsduOf(const TBytes& apdu) { return IsIFrame(apdu) ? TBytes(apdu.begin() + 6, apdu.end()) : TBytes{}; }

TestLink::TestLink(int port)
{
    // The connect timeout is a fixed five seconds, not scaled; no-delay sends each small frame at
    // once.
    socket_.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)), Poco::Timespan(5, 0));
    socket_.setNoDelay(true);
}

TestLink::TestLink(Poco::Net::StreamSocket socket) : socket_(std::move(socket)) {}

void TestLink::SendRaw(const TBytes& bytes) { socket_.sendBytes(bytes.data(), static_cast<int>(bytes.size())); }

void TestLink::SendAsdu(const TBytes& asdu, bool acknowledge)
{
    if (acknowledge)
        lastAck_ = recvSeq_;
    // Each counter fills the upper 15 bits of two octets, so sendSeq_ 200 gives 0x90 then 0x01;
    // the length byte counts the four control octets plus the ASDU.
    TBytes frame{0x68,
                 static_cast<std::uint8_t>(asdu.size() + 4),
                 static_cast<std::uint8_t>((sendSeq_ << 1) & 0xFF),
                 static_cast<std::uint8_t>(sendSeq_ >> 7),
                 static_cast<std::uint8_t>((lastAck_ << 1) & 0xFF),
                 static_cast<std::uint8_t>(lastAck_ >> 7)};
    frame.insert(frame.end(), asdu.begin(), asdu.end());
    sendSeq_ = static_cast<std::uint16_t>((sendSeq_ + 1) & 0x7FFF);
    SendRaw(frame);
}

void TestLink::SendAck()
{
    lastAck_ = recvSeq_;
    SendRaw({0x68, 0x04, 0x01, 0x00, static_cast<std::uint8_t>((recvSeq_ << 1) & 0xFF),
             static_cast<std::uint8_t>(recvSeq_ >> 7)});
}

bool TestLink::Fill(std::size_t size, std::chrono::steady_clock::time_point deadline)
{
    // Surplus bytes stay in buffer_ for the next read. Returns false when the deadline has passed,
    // when the poll times out, or when a receive returns zero or less.
    while (buffer_.size() < size) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !socket_.poll(Poco::Timespan(left.count()), Poco::Net::Socket::SELECT_READ))
            return false;
        std::uint8_t chunk[4096];
        const int n = socket_.receiveBytes(chunk, sizeof chunk);
        if (n <= 0)
            return false;
        buffer_.insert(buffer_.end(), chunk, chunk + n);
    }
    return true;
}

std::optional<TBytes> TestLink::ReadFrame(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + Scaled(timeout);
    // Both fills share one deadline. buffer_[1] is the length of the rest, so a frame is 2 plus
    // that many bytes. The start byte is not checked.
    if (!Fill(2, deadline) || !Fill(2 + static_cast<std::size_t>(buffer_[1]), deadline))
        return std::nullopt;
    const auto end = buffer_.begin() + 2 + buffer_[1];
    TBytes frame(buffer_.begin(), end);
    buffer_.erase(buffer_.begin(), end);
    // Only I-frames advance recvSeq_, wrapping at 32768; SendAck and SendAsdu then acknowledge
    // that count.
    if (IsIFrame(frame))
        recvSeq_ = static_cast<std::uint16_t>((recvSeq_ + 1) & 0x7FFF);
    return frame;
}

std::optional<TBytes> TestLink::ReadBytes(std::size_t size, std::chrono::milliseconds timeout)
{
    if (!Fill(size, std::chrono::steady_clock::now() + Scaled(timeout)))
        return std::nullopt;
    TBytes bytes(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size));
    return bytes;
}

std::vector<TBytes> TestLink::ReadUntilAsdu(const TBytes& prefix, std::chrono::milliseconds timeout)
{
    std::vector<TBytes> frames;
    // Each ReadFrame gets the whole timeout afresh, so the call may wait longer in total. On a
    // timeout or close, it returns the frames read so far without a match; an empty prefix stops
    // at the first frame.
    while (const auto frame = ReadFrame(timeout)) {
        frames.push_back(*frame);
        const TBytes asdu = AsduOf(*frame);
        if (asdu.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), asdu.begin()))
            break;
    }
    return frames;
}

TestLink::End TestLink::WaitForEnd(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + Scaled(timeout);
    // Data that still arrives is read and dropped. Returns Closed on an orderly close, Reset on a
    // reset, and Open once the deadline passes or a poll times out.
    try {
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            if (!socket_.poll(Poco::Timespan(left.count()), Poco::Net::Socket::SELECT_READ))
                break;
            std::uint8_t chunk[4096];
            if (socket_.receiveBytes(chunk, sizeof chunk) <= 0)
                return End::Closed;
        }
    } catch (const Poco::Net::ConnectionResetException&) {
        return End::Reset;
    }
    return End::Open;
}

} // namespace gw::test
