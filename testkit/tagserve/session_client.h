// A blocking OPC UA client over a loopback socket: one channel, one session.
// Header-only, for the entry-point tests and the benchmark.
#pragma once

#include "testkit/tagserve/client_kit.h"

#include <netinet/tcp.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace tagserve::test {

// One decoded response: the request id of its final chunk, the numeric id of its response type,
// and the ResponseHeader's service result.
struct Answer {
    uint32_t requestId = 0;
    uint32_t type = 0;
    uint32_t serviceResult = 0;
    std::string body; // after the ResponseHeader
};

// Holds one socket that has been through Hello and OpenSecureChannel. Every later message carries
// the channel and token ids from the open reply, the session's authentication token, and a
// sequence number that counts every chunk sent, the open included.
class SessionClient {
public:
    explicit SessionClient(int port)
    {
        const auto limit = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(2));
        // Retries every 10 ms for up to a scaled 2 s, so a server that is still starting can be
        // waited for. A fresh socket is made for each try and closed when the try fails.
        while (fd_ < 0 && std::chrono::steady_clock::now() < limit) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                fd_ = fd;
                break;
            }
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd_ < 0)
            throw std::runtime_error("cannot connect");
        // With TCP_NODELAY set, small chunks go out at once instead of waiting on Nagle's
        // algorithm.
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        SendAll(HelloChunk("opc.tcp://127.0.0.1:" + std::to_string(port)));
        // This reads the server's reply to Hello; ReadChunk throws if that reply is an ERR, so
        // Open only runs after the Hello was accepted.
        ReadChunk();
        Open();
    }
    ~SessionClient() { ::close(fd_); }

    // Sends a request and waits for its response.
    Answer Call(uint32_t type, const std::function<void(Writer&)>& body)
    {
        // Any response whose id does not match is read and dropped, including answers to earlier
        // Request calls that nobody waited for.
        uint32_t id = Request(type, body);
        for (;;) {
            Answer a = ReadMessage();
            if (a.requestId == id)
                return a;
        }
    }

    uint32_t Request(uint32_t type, const std::function<void(Writer&)>& body)
    {
        Writer w;
        w.WriteNodeId(NodeId(0, type));
        // handle_ is pre-incremented, so the first request handle is 1; token_ stays a null NodeId
        // until Session stores the authentication token.
        WriteRequestHeader(w, token_, ++handle_);
        body(w);
        // requestId_ is shared with Open, which takes id 1, so the first request sent here gets id
        // 2.
        uint32_t id = ++requestId_;
        // Each chunk header is 24 bytes: "MSG", a flag byte, then size, channel, token, sequence
        // and request id at 4 bytes each. This keeps every chunk at 65536 bytes or less, the
        // buffer size Hello announces. For example, a 70000-byte message goes out as 65512 bytes
        // flagged 'C' and 4488 bytes flagged 'F'.
        constexpr size_t perChunk = 65536 - 24;
        const std::string& b = w.Bytes();
        for (size_t at = 0; at < b.size(); at += perChunk) {
            std::string part = b.substr(at, perChunk);
            Writer c;
            c.Raw("MSG");
            c.Byte(at + perChunk >= b.size() ? 'F' : 'C');
            c.UInt32(static_cast<uint32_t>(24 + part.size()));
            c.UInt32(channel_);
            c.UInt32(tokenId_);
            c.UInt32(++sequence_);
            c.UInt32(id);
            c.Raw(part);
            SendAll(c.Bytes());
        }
        return id;
    }

    // The next whole response.
    Answer ReadMessage()
    {
        std::string whole;
        for (;;) {
            std::string chunk = ReadChunk();
            Reader r(chunk);
            r.Skip(3);
            char type = static_cast<char>(r.Byte());
            // This skips the size, channel id, token id and sequence number of the chunk header.
            r.Skip(4 + 4 + 4 + 4);
            uint32_t requestId = r.UInt32();
            whole.append(r.Rest());
            // Bodies of intermediate chunks pile up in whole until a chunk flagged 'F' ends the
            // message.
            if (type != 'F')
                continue;
            Reader b(whole);
            Answer a;
            a.requestId = requestId;
            // These reads walk the ResponseHeader in order: timestamp, request handle, service
            // result, diagnostics, string table and additional header. What remains is the
            // service's own body.
            a.type = b.ReadNodeId().numeric;
            b.Int64();
            b.UInt32();
            a.serviceResult = b.UInt32();
            b.ReadDiagnosticInfo();
            b.StringArray();
            b.ReadExtensionObject();
            a.body = std::string(b.Rest());
            return a;
        }
    }

    // CreateSession, then ActivateSession with the identity; returns the first status that is not Good.
    uint32_t Session(const ExtensionObject& identity)
    {
        // The CreateSession body is sent with an empty endpoint URL and a 600000 ms session
        // timeout.
        Answer created = Call(msg::CreateSessionRequest, [](Writer& w) { WriteCreateSessionBody(w, "", 600000); });
        if (created.serviceResult != 0)
            return created.serviceResult;
        Reader r(created.body);
        r.ReadNodeId();
        // The response body starts with the session id, which is skipped, and then the
        // authentication token. Every later request header carries that token, ActivateSession's
        // included.
        token_ = r.ReadNodeId();
        return Call(msg::ActivateSessionRequest, [&](Writer& w) { WriteActivateSessionBody(w, identity); })
            .serviceResult;
    }

private:
    void SendAll(const std::string& bytes)
    {
        size_t at = 0;
        while (at < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error("send failed");
            at += static_cast<size_t>(n);
        }
    }

    void RecvExactly(char* out, size_t n)
    {
        size_t at = 0;
        while (at < n) {
            ssize_t got = ::recv(fd_, out + at, n - at, 0);
            if (got <= 0)
                throw std::runtime_error("connection closed");
            at += static_cast<size_t>(got);
        }
    }

    std::string ReadChunk()
    {
        std::string chunk(8, '\0');
        RecvExactly(chunk.data(), 8);
        // The message size sits in bytes 4 to 7 of the 8-byte header and counts the header too, so
        // size - 8 bytes remain to be read.
        Reader h(chunk.data() + 4, 4);
        uint32_t size = h.UInt32();
        chunk.resize(size);
        RecvExactly(chunk.data() + 8, size - 8);
        if (chunk.compare(0, 3, "ERR") == 0)
            throw std::runtime_error("server sent ERR");
        return chunk;
    }

    void Open()
    {
        SendAll(OpenChunk(++sequence_, ++requestId_));
        std::string reply = ReadChunk();
        Reader r(reply);
        // After the 8-byte header come the channel id and the asymmetric security header: policy
        // URI, sender certificate and receiver thumbprint.
        r.Skip(8);
        channel_ = r.UInt32();
        r.String();
        r.ByteString();
        r.ByteString();
        r.Skip(8);
        r.ReadNodeId();
        // This skips the sequence header read just before, then the ResponseHeader's timestamp,
        // request handle and service result.
        r.Skip(8 + 4 + 4);
        r.ReadDiagnosticInfo();
        r.StringArray();
        r.ReadExtensionObject();
        // These read the server protocol version and the security token's channel id, and then the
        // token id that every MSG chunk must carry.
        r.UInt32();
        r.UInt32();
        tokenId_ = r.UInt32();
    }

    // The descriptor is -1 until the constructor connects; any object that exists holds an open
    // socket, and the destructor closes it.
    int fd_ = -1;
    uint32_t channel_ = 0, tokenId_ = 0, sequence_ = 0, requestId_ = 0, handle_ = 0;
    NodeId token_;
};

} // namespace tagserve::test
