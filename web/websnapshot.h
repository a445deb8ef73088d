#pragma once
// Takes the snapshot the pages show from the service's tables: the station
// rows (the current address of each under its channel lock), then every tag
// with its reading under the tag list's lock, so a page shows one
// consistent state and the service's locks are held only while copying.

#include "web/webpages.h"

#include <functional>
#include <optional>

namespace gw {

class TServiceContext;
class TTagSignalList;
class TArmSignals;
class TTagCensus;

// The link parameters held by the link object of a channel, none when the
// channel has no link object yet. Called with no lock held.
using TLinkPrmnOf = std::function<std::optional<TPrmn>(int channel)>;

// The same read from the channel slots of ctx.
TLinkPrmnOf LinkPrmnOf(TServiceContext& ctx);

// tags and arms may be null (no service started): the snapshot has no tags.
// Of the tags, those of the scope alone are copied.
TWebSnapshot TakeWebSnapshot(TServiceContext& ctx, TTagSignalList* tags, const TArmSignals* arms,
                             const TLinkPrmnOf& linkPrmnOf, const TWebScope& scope = {});

// The tags a snapshot of scope would copy, read from the census of the
// run's tags (null: no service started), the tag list left alone.
std::size_t CountWebTags(TServiceContext& ctx, const TTagCensus* census, const TWebScope& scope);

} // namespace gw
