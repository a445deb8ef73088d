#include "core/memoryroom.h"

#include <algorithm>

namespace gw {

namespace {

// Below this a text lives inside its string (libstdc++'s short string).
constexpr std::size_t InPlaceBytes = 15;
constexpr std::size_t HeapHeaderBytes = 8;
constexpr std::size_t HeapAlignment = 16;

} // namespace

TRoomShare::~TRoomShare()
{
    if (room_ && bytes_ > 0)
        room_->Give(bytes_);
}

void TRoomShare::Take(std::size_t bytes)
{
    if (!room_ || bytes == 0)
        return;
    if (!room_->TryTake(bytes))
        throw TNoRoom();
    bytes_ += bytes;
}

std::size_t HeapBytes(std::size_t bytes)
{
    return (bytes + HeapHeaderBytes + HeapAlignment - 1) / HeapAlignment * HeapAlignment;
}

std::size_t HeapBytesOfText(std::size_t size) { return size <= InPlaceBytes ? 0 : HeapBytes(size + 1); }

std::size_t HeldBytesOf(const std::string& text) { return text.capacity() <= InPlaceBytes ? 0 : text.capacity(); }

void GrowWithin(std::string& text, std::size_t more, TMemoryRoom* room)
{
    const std::size_t needed = text.size() + more;
    if (needed <= text.capacity())
        return;
    // Twice as much, as the string itself would grow: a text written line by
    // line moves a few times, not once a line.
    const std::size_t capacity = std::max(needed, 2 * text.capacity());
    const std::size_t before = HeldBytesOf(text);
    const std::size_t after = capacity;
    if (room && !room->TryTake(after))
        throw TNoRoom();
    text.reserve(capacity);
    if (room && before > 0)
        room->Give(before);
}

} // namespace gw
