// What a made page holds against what the server was told it would cost
// before it was made: the server waits for room for that much, so a page
// that needed more could be refused for want of room halfway, its snapshot
// taken and its rows written for nothing.

#include "web/webpages.h"

#include "core/memoryroom.h"
#include "testkit/large_web_service.h"
#include "testkit/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace gw {
namespace {

// A room without a limit that remembers the most it lent at once.
class TPeakRoom final : public TMemoryRoom {
public:
    bool TryTake(std::size_t bytes) override
    {
        held_ += bytes;
        peak_ = std::max(peak_, held_);
        return true;
    }
    void Give(std::size_t bytes) override { held_ -= bytes; }
    std::size_t Peak() const { return peak_; }

private:
    std::size_t held_ = 0;
    std::size_t peak_ = 0;
};

// The peak a page holds while it is made, its snapshot included.
std::size_t PeakOf(const TWebPages& pages, const char* document, const char* query)
{
    TPeakRoom room;
    std::string type, cache, content;
    pages.WebGetPage("GET", document, query, type, cache, content, &room);
    EXPECT_FALSE(content.empty()) << document << "?" << query;
    return room.Peak();
}

// Once one page has shown the size of a row, every made page holds at most
// its estimate, with short names and with long Cyrillic ones.
TEST(WebPageCost, AMadePageHoldsNoMoreThanItsEstimate)
{
    for (const int nameLetters : {0, 80}) {
        test::TLargeWebService service(nameLetters);
        test::TempDir dir;
        const TWebPages pages(dir.path() + "/", service.Snapshot(), "\n", service.TagCount());
        PeakOf(pages, "/titek.php", "p_ti=all"); // the rows learnt
        const struct {
            const char* document;
            const char* query;
        } cases[] = {
            {"/titek.php", "p_ti=all"}, {"/", "p_ti=all"},   {"/titek.php", ""},
            {"/tstek.php", "p_ti=all"}, {"/config.php", ""}, {"/reg.php", ""},
        };
        for (const auto& c : cases) {
            const std::size_t estimate = pages.CostEstimate(c.document, c.query); // before it is made
            EXPECT_LE(PeakOf(pages, c.document, c.query), estimate)
                << c.document << "?" << c.query << ", names " << nameLetters << " letters longer";
        }
    }
}

} // namespace
} // namespace gw
