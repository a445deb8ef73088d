#pragma once
// Room in a memory budget for buffers that grow with what a client asks for:
// a buffer takes the room for what it will hold before it grows, so what it
// holds is counted as it is held, never guessed beforehand. The web server
// gives one room to each answer it makes; the pages draw on it as they are
// written.

#include <cstddef>
#include <stdexcept>
#include <string>

namespace gw {

class TMemoryRoom {
public:
    // Takes bytes more of the room; false, and nothing taken, when they do
    // not fit now.
    virtual bool TryTake(std::size_t bytes) = 0;
    // Gives back bytes taken before, their memory freed.
    virtual void Give(std::size_t bytes) = 0;

protected:
    ~TMemoryRoom() = default;
};

// A buffer that could not grow for want of room: what it was for is refused
// for now, to be asked again later.
class TNoRoom : public std::runtime_error {
public:
    TNoRoom() : std::runtime_error("No memory for the answer now") {}
};

// Bytes taken from a room (none: not counted), given back as it ends.
class TRoomShare {
public:
    explicit TRoomShare(TMemoryRoom* room) : room_(room) {}
    ~TRoomShare();
    TRoomShare(const TRoomShare&) = delete;
    TRoomShare& operator=(const TRoomShare&) = delete;

    // Throws TNoRoom when the bytes do not fit.
    void Take(std::size_t bytes);
    std::size_t Bytes() const { return bytes_; }

private:
    TMemoryRoom* room_;
    std::size_t bytes_ = 0;
};

// What the allocator holds for a small block of bytes (a name, a table of
// rows): the block, its header, rounded up to its alignment.
std::size_t HeapBytes(std::size_t bytes);
// Of a text of size bytes copied into a string of its own: nothing past the
// string for a short one, which lives inside it.
std::size_t HeapBytesOfText(std::size_t size);
// What a text buffer holds: its capacity, 0 while it lives inside its string.
std::size_t HeldBytesOf(const std::string& text);

// Makes text able to hold more bytes past its size, taking the growth of its
// capacity from room first (throws TNoRoom, text unchanged, when it does not
// fit). A text that must move holds both blocks while it moves, and so takes
// both; the old one is given back once freed. What the text holds stays
// taken: its owner settles it when the text goes. A null room counts nothing.
void GrowWithin(std::string& text, std::size_t more, TMemoryRoom* room);

} // namespace gw
