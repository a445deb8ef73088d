#include "core/memoryroom.h"

#include <gtest/gtest.h>

#include <string>

namespace gw {
namespace {

// A room of a fixed size that tells what it holds.
class TCountingRoom final : public TMemoryRoom {
public:
    explicit TCountingRoom(std::size_t size) : size_(size) {}
    bool TryTake(std::size_t bytes) override
    {
        if (held_ + bytes > size_)
            return false;
        held_ += bytes;
        return true;
    }
    void Give(std::size_t bytes) override { held_ -= bytes; }
    std::size_t Held() const { return held_; }

private:
    std::size_t size_;
    std::size_t held_ = 0;
};

// A text grown within a room holds there exactly its capacity (nothing while
// it lives inside its string), however it grows; one that does not fit is
// left as it was, and says so.
TEST(MemoryRoom, TextHoldsItsCapacityAndGrowsOnlyWithRoom)
{
    TCountingRoom room(1 << 20);
    std::string text;
    for (int i = 0; i < 10'000; ++i) {
        GrowWithin(text, 7, &room);
        text += "line 1\n";
        ASSERT_EQ(room.Held(), HeldBytesOf(text)) << "after " << i + 1 << " lines";
    }
    const std::string before = text;
    const std::size_t held = room.Held();
    EXPECT_THROW(GrowWithin(text, 1 << 20, &room), TNoRoom);
    EXPECT_EQ(text, before);
    EXPECT_EQ(room.Held(), held);

    TRoomShare share(&room);
    share.Take(100);
    EXPECT_EQ(room.Held(), held + 100);
    EXPECT_THROW(share.Take(1 << 20), TNoRoom);
    EXPECT_EQ(share.Bytes(), 100u);
}

TEST(MemoryRoom, ShareGivesBackWhatItTookAsItEnds)
{
    TCountingRoom room(1000);
    {
        TRoomShare share(&room);
        share.Take(300);
        share.Take(200);
        EXPECT_EQ(room.Held(), 500u);
    }
    EXPECT_EQ(room.Held(), 0u);
}

} // namespace
} // namespace gw
