#include "core/filesource.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gw {

namespace {

// A read that an interrupting signal does not end; -1 on an error.
ssize_t ReadSome(int fd, char* out, std::size_t max)
{
    for (;;) {
        const ssize_t n = ::read(fd, out, max);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

} // namespace

std::unique_ptr<TFileSource> TFileSource::Open(const std::string& path, std::string lineBreak)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    std::unique_ptr<TFileSource> source(new TFileSource(fd, std::move(lineBreak)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    // Bytes as they are need no reading to be counted; a text is read once
    // through for its length.
    source->bytes_ = source->lineBreak_.empty() ? static_cast<std::size_t>(st.st_size) : source->Count();
    return source;
}

TFileSource::TFileSource(int fd, std::string lineBreak)
    : fd_(fd), lineBreak_(std::move(lineBreak)), breakPos_(lineBreak_.size())
{
}

TFileSource::~TFileSource() { ::close(fd_); }

std::size_t TFileSource::Count()
{
    char scratch[4096];
    std::size_t total = 0;
    while (const std::size_t n = ReadText(scratch, sizeof scratch))
        total += n;
    Rewind();
    return total;
}

void TFileSource::Rewind()
{
    (void)::lseek(fd_, 0, SEEK_SET);
    inPos_ = inEnd_ = 0;
    breakPos_ = lineBreak_.size();
    afterCr_ = lineOpen_ = ended_ = false;
}

std::size_t TFileSource::Read(char* out, std::size_t max)
{
    if (!lineBreak_.empty())
        return ReadText(out, max);
    const ssize_t n = ReadSome(fd_, out, max);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// The next bytes of the file into in_; false at its end (or an error, which
// ends it too). A last line without an end is given its line break then.
bool TFileSource::Refill()
{
    if (ended_)
        return false;
    const ssize_t n = ReadSome(fd_, in_, sizeof in_);
    if (n > 0) {
        inPos_ = 0;
        inEnd_ = static_cast<std::size_t>(n);
        return true;
    }
    ended_ = true;
    if (lineOpen_) {
        lineOpen_ = false;
        breakPos_ = 0;
        return true;
    }
    return false;
}

std::size_t TFileSource::ReadText(char* out, std::size_t max)
{
    std::size_t n = 0;
    while (n < max) {
        if (breakPos_ < lineBreak_.size()) {
            out[n++] = lineBreak_[breakPos_++];
            continue;
        }
        if (inPos_ == inEnd_ && !Refill())
            break;
        if (inPos_ == inEnd_)
            continue; // the last line's break, queued as the file ended
        const char c = in_[inPos_++];
        if (c == '\n' && afterCr_) {
            afterCr_ = false;
            continue;
        }
        afterCr_ = c == '\r';
        if (c == '\r' || c == '\n') {
            breakPos_ = 0;
            lineOpen_ = false;
            continue;
        }
        lineOpen_ = true;
        out[n++] = c;
    }
    return n;
}

} // namespace gw
