// A page whose client has gone stops being made: the server sets the flag
// it was given, and the next line of the page ends the making.

#include "web/webpages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace gw {
namespace {

// Many rows of one station, the flag set as the snapshot is taken: as when
// the client goes while its page is under way.
TWebPages PagesThatSetWhenTaken(std::atomic<bool>& flag)
{
    return TWebPages("/nonexistent/", [&flag] {
        TWebSnapshot snap;
        snap.Stations.resize(1);
        snap.Stations[0].NameKP = "Sever";
        // The names stand in the snapshot's own block, as the service's do.
        std::vector<std::size_t> ends;
        for (int i = 0; i < 1000; ++i) {
            const std::string name = "Ua" + std::to_string(i);
            snap.TagNames.insert(snap.TagNames.end(), name.begin(), name.end());
            ends.push_back(snap.TagNames.size());
        }
        std::size_t begin = 0;
        for (const std::size_t end : ends) {
            TWebTag tag;
            tag.FName = std::string_view(snap.TagNames.data() + begin, end - begin);
            tag.FsstID = 1001;
            tag.Kind = TWebSignalKind::TIT;
            snap.Tags.push_back(tag);
            begin = end;
        }
        flag = true;
        return snap;
    });
}

TEST(WebPageAbandon, APageForAClientGoneStopsWhileAnyOtherIsMadeWhole)
{
    for (const char* document : {"/titek.php", "/tstek.php", "/config.php"}) {
        std::atomic<bool> gone{false};
        const TWebPages pages = PagesThatSetWhenTaken(gone);
        std::string type, cache, content;
        EXPECT_THROW(pages.WebGetPage("GET", document, "p_ti=all", type, cache, content, nullptr, &gone),
                     TWebPageAbandoned)
            << document;

        std::atomic<bool> unused{false};
        std::string whole, same;
        pages.WebGetPage("GET", document, "p_ti=all", type, cache, whole);
        pages.WebGetPage("GET", document, "p_ti=all", type, cache, same, nullptr, &unused);
        EXPECT_EQ(same, whole) << document;
        EXPECT_NE(whole.find("</html>"), std::string::npos) << document;
    }
}

} // namespace
} // namespace gw
