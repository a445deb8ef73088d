#pragma once
// A file sent from disk as its reader takes it, a chunk at a time: its bytes
// as they are, or a text whose every line end (CR, LF or CR LF) becomes the
// given line break, a last line without an end getting one. What it will
// give is counted when it is opened, so an answer can announce its length
// before a byte of it is read.

#include <cstddef>
#include <memory>
#include <string>

namespace gw {

// The most a file is read at once: what an answer being sent holds of it.
inline constexpr std::size_t FileChunkBytes = 64 * 1024;

class TFileSource {
public:
    // The regular file at path; none when it cannot be opened. lineBreak
    // empty: the bytes as they are; else each line's end rewritten to it.
    static std::unique_ptr<TFileSource> Open(const std::string& path, std::string lineBreak = "");
    ~TFileSource();
    TFileSource(const TFileSource&) = delete;
    TFileSource& operator=(const TFileSource&) = delete;

    // What Read gives in all, as counted on opening.
    std::size_t Bytes() const { return bytes_; }
    // The next bytes, max at most; 0 at the end. A file that changed since
    // it was opened may give more or fewer than Bytes in all.
    std::size_t Read(char* out, std::size_t max);

private:
    TFileSource(int fd, std::string lineBreak);
    std::size_t ReadText(char* out, std::size_t max);
    bool Refill();
    std::size_t Count();
    void Rewind();

    const int fd_;
    const std::string lineBreak_;
    std::size_t bytes_ = 0;
    // Of a text: its bytes read and not yet given, where a line break given
    // in part stands, and what the last byte was.
    char in_[4096] = {};
    std::size_t inPos_ = 0;
    std::size_t inEnd_ = 0;
    std::size_t breakPos_ = 0; // lineBreak_.size(): none being given
    bool afterCr_ = false;     // an LF now is the end of a CR LF
    bool lineOpen_ = false;    // bytes of a line whose end has not come yet
    bool ended_ = false;
};

} // namespace gw
