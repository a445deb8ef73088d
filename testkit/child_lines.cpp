/*
 * Runs a child program over two pipes: Write feeds its standard input, while NextLine reads the
 * output pipe into pending_, cuts it at newlines into lines_ and hands lines out from the
 * consumed_ index. WaitFor and WaitForEnd drive NextLine against one scaled deadline, and Close or
 * the destructor ends the input and reaps the process.
 */
#include "testkit/child_lines.h"

#include "testkit/time_scale.h"

#include <poll.h>
#include <unistd.h>

namespace gw::test {

ChildLines::ChildLines(const std::string& program, const std::vector<std::string>& args, const Poco::Process::Env& env,
                       Stderr err)
    : handle_(std::make_unique<Poco::ProcessHandle>(Poco::Process::launch(
        program, args, std::string(), &input_, &output_, err == Stderr::InOutput ? &output_ : nullptr, env)))
{
}

ChildLines::~ChildLines()
{
    if (handle_)
        Close();
}

void ChildLines::Write(const std::string& line)
{
    const std::string text = line + "\n";
    input_.writeBytes(text.data(), static_cast<int>(text.size()));
}

std::optional<std::string> ChildLines::NextLine(std::chrono::steady_clock::time_point deadline)
{
    // Lines already cut come first, so after Rewind() they are handed out again before any new
    // output is read.
    if (consumed_ < lines_.size())
        return lines_[consumed_++];
    for (;;) {
        const auto newline = pending_.find('\n');
        if (newline != std::string::npos) {
            lines_.push_back(pending_.substr(0, newline));
            pending_.erase(0, newline + 1);
            return lines_[consumed_++];
        }
        // Once the output has ended, text after the last newline stays in pending_ and is never
        // returned as a line.
        if (ended_)
            return std::nullopt;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The time left is truncated to whole milliseconds, so under 1 ms left counts as expired.
        if (left.count() <= 0)
            return std::nullopt;
        pollfd fd{output_.readHandle(), POLLIN, 0};
        // A poll that times out or fails loops back, and the next pass returns once no time is
        // left.
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::read(output_.readHandle(), chunk, sizeof chunk);
        if (n <= 0)
            ended_ = true;
        else
            pending_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> ChildLines::WaitFor(const std::string& prefix, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + Scaled(timeout);
    while (const auto line = NextLine(deadline))
        if (line->rfind(prefix, 0) == 0)
            return line;
    return std::nullopt;
}

bool ChildLines::WaitForEnd(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + Scaled(timeout);
    while (NextLine(deadline)) {
    }
    return ended_;
}

int ChildLines::Close()
{
    // Closing the write end gives the child end of file on its input, so a child reading until
    // then can exit before wait() blocks.
    input_.close(Poco::Pipe::CLOSE_WRITE);
    const int code = handle_->wait();
    // Clearing the handle makes Closed() true and keeps the destructor from closing again.
    handle_.reset();
    return code;
}

} // namespace gw::test
