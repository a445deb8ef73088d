#pragma once
// Takes a request off the bytes of a connection as they arrive, and says
// when it is whole: its head up to the empty line, and its body of exactly
// Content-Length bytes or of chunks up to the zero chunk. Nothing of a
// request is handed on before it is whole, so a client that stops early
// (closes, stalls, leaves out the last chunk) gets nothing stored.
//
// A length that is not plain digits, two lengths, a length beside chunks, an
// unknown transfer coding or a chunk size that does not parse are refused:
// the bytes after them cannot be told apart from a second request. So are an
// HTTP/1.1 head without its Host (400), a version other than HTTP/1.0 and
// HTTP/1.1 (505), and a head over 16 KiB, a header line over 8 KiB, its line
// end not counted, or over 100 header fields (431). Empty lines before a
// head are dropped as they arrive: nothing of them is kept. A body longer than the limit is not read; the
// request is handed on with its head alone, so the handler can still answer
// it (401 before 413), and the connection closes after the answer. So is
// the body of a request that will not use it, as its head shows (a request
// refused for want of the password, a method that takes no body): the
// answer comes after the head, and nothing of the body is held.
//
// A fixed body goes from the bytes received straight into the body, never
// copied again; only what came with its head passes through the receive
// buffer first, as a chunked body does, a receive at a time.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace Poco::Net {
class HTTPRequest;
}

namespace gw {

class THttpRequestReader {
public:
    // Whether the request whose head this is will use its body; an empty
    // function takes every body.
    using TBodyWanted = std::function<bool(const Poco::Net::HTTPRequest& head)>;

    enum class TState {
        Idle,     // no byte of a request yet
        Head,     // part of the head
        Body,     // the head, part of the body
        Complete, // a whole request: Head() and Body()
        Refused   // a request that cannot be taken: RefusalStatus()
    };

    explicit THttpRequestReader(std::size_t maxBody, TBodyWanted bodyWanted = {});

    // Adds bytes the client sent and reads as far as they go.
    void Feed(std::string_view bytes);
    // The most bytes of the next receive it is to be fed: while a head
    // arrives, what the head may still hold (one past its limit, to see it
    // passed), so that what a client sends behind a request waits with the
    // system, not here, until the request is answered; most otherwise.
    std::size_t ReceiveLimit(std::size_t most) const;
    TState State() const { return state_; }

    // True once per request whose client waits for "100 Continue" before it
    // sends the body.
    bool TakeContinue();
    // The length its head announces for the body; 0 for chunks.
    std::size_t AnnouncedBodyBytes() const { return chunked_ ? 0 : length_; }

    // Of a complete request: the head as the handler gets it (a chunked
    // body's coding replaced by its length, no "Expect"), and the body;
    // while the body arrives, what has arrived of it.
    const std::string& Head() const { return head_; }
    const std::string& Body() const { return body_; }
    // The body was too long or not wanted and was left unread: the
    // connection cannot carry another request.
    bool BodyLeftUnread() const { return bodyLeftUnread_; }
    // What the reader's buffers hold (their capacity) for a request whose
    // body it reads: what the connection counts against the memory budget.
    // A head alone is held within its limit, one byte past it at most when
    // fed as ReceiveLimit says, and is not counted: a request is never
    // refused for want of room for its head.
    std::size_t HeldBytes() const;
    // Frees the body once the answer is made; the head stays.
    void ReleaseBody();

    int RefusalStatus() const { return refusalStatus_; }
    const std::string& RefusalText() const { return refusalText_; }

    // Starts on the next request with the bytes received past this one.
    void Next();

private:
    void Advance();
    bool ReadHead();
    bool ReadFixedBody();
    bool ReadChunks();
    bool ReadChunkSize();
    bool ReadChunkData();
    bool ReadTrailer();
    void TakeHead(std::string_view head);
    void Complete();
    void CompleteWithoutBody();
    void LeaveBodyUnread();
    void Refuse(int status, std::string text);
    // The next line from pos_ (without its end), or false while it has not all arrived.
    bool NextLine(std::string_view& line);

    enum class TChunkStep { Size, Data, DataEnd, Trailer };

    std::size_t maxBody_;
    TBodyWanted bodyWanted_;
    TState state_ = TState::Idle;
    std::string input_; // bytes received and not yet taken, a fixed body's aside
    std::size_t pos_ = 0;
    std::size_t headScanned_ = 0;
    bool chunked_ = false;
    std::size_t length_ = 0; // of a fixed body
    TChunkStep chunkStep_ = TChunkStep::Size;
    std::size_t chunkLeft_ = 0;
    bool continuePending_ = false;
    std::string head_;
    std::string body_;
    bool bodyLeftUnread_ = false;
    int refusalStatus_ = 0;
    std::string refusalText_;
};

} // namespace gw
