/*
 * Keeps one client's browse position as the Ident of the current branch in FParent, 0 being the
 * root, and answers every lookup by a linear scan of the core's node table, matching nodes whose
 * Parent equals that position. Moving up, down or to an item ID only replaces FParent; listings
 * and item-ID lookups read it. Properties are ntProperty nodes whose Parent is the owning item's
 * Ident, and count, index and find all go through propertiesOf, so they share one table order.
 */
#include "opcda/browse.h"

#include "opcda/opc_defs.h"
#include "opcda/wide.h"

namespace opcda {

bool sOPCBrowse::BrowseUp()
{
    // Read once, so a single call works from one position even if another thread moves it
    // meanwhile.
    const std::int32_t here = FParent.load();
    // At the root there is nothing above, so the move fails.
    if (here == 0)
        return false;
    // A position whose node is no longer in the table falls back to the root.
    const int i = core_.GetIndexOfNode(here);
    FParent = i < 0 ? 0 : core_.node(i).Parent;
    return true;
}

bool sOPCBrowse::BrowseDown(const std::u16string& stBranch)
{
    const std::int32_t here = FParent.load();
    for (int i = 0; i < core_.nodeCount(); ++i) {
        const sOPCNode& n = core_.node(i);
        // Matches the short name among branches directly under the current position; the first in
        // table order wins.
        if (n.Parent == here && n.NodeType == ntBranch && n.stItemDataID == stBranch) {
            FParent = n.Ident;
            return true;
        }
    }
    return false;
}

bool sOPCBrowse::BrowseTo(const std::u16string& stItemID)
{
    // An empty ID returns to the root and always succeeds.
    if (stItemID.empty()) {
        FParent = 0;
        return true;
    }
    for (int i = 0; i < core_.nodeCount(); ++i) {
        const sOPCNode& n = core_.node(i);
        // Matches the full item ID anywhere in the table, whatever the current position.
        if (n.NodeType == ntBranch && n.stItemID == stItemID) {
            FParent = n.Ident;
            return true;
        }
    }
    return false;
}

std::vector<std::u16string> sOPCBrowse::BrowseOPCItems(com::DWORD filter, com::DWORD accessRights)
{
    std::vector<std::u16string> names;
    if (filter != OPC_BRANCH && filter != OPC_LEAF)
        return names;
    const std::int32_t kind = filter == OPC_BRANCH ? ntBranch : ntLeaf;
    const std::int32_t here = FParent.load();
    for (int i = 0; i < core_.nodeCount(); ++i) {
        const sOPCNode& n = core_.node(i);
        // Rights only filter leaves, and every requested bit must be set: with accessRights 3 a
        // leaf with rights 1 is left out, while 0 lets every leaf through.
        const bool rightsMatch = kind == ntBranch || (n.dwAccessRights & accessRights) == accessRights;
        if (n.Parent == here && n.NodeType == kind && rightsMatch) {
            LogLine("sOPCBrowse.BrowseOPCItems - " + toUtf8(n.stItemDataID));
            names.push_back(n.stItemDataID);
        }
    }
    return names;
}

std::u16string sOPCBrowse::GetItemID(const std::u16string& stItemDataID)
{
    const std::int32_t here = FParent.load();
    for (int i = 0; i < core_.nodeCount(); ++i) {
        const sOPCNode& n = core_.node(i);
        // The first child with this name wins; none gives "?".
        if (n.Parent == here && n.stItemDataID == stItemDataID)
            return n.stItemID;
    }
    return u"?";
}

std::vector<sOPCNode*> sOPCBrowse::propertiesOf(const std::u16string& stItemID)
{
    std::vector<sOPCNode*> found;
    // An unknown item has no properties, giving an empty list.
    const int owner = core_.GetIndexOfstItemID(stItemID);
    if (owner < 0)
        return found;
    const std::int32_t ident = core_.node(owner).Ident;
    for (int i = 0; i < core_.nodeCount(); ++i) {
        sOPCNode& n = core_.node(i);
        if (n.NodeType == ntProperty && n.Parent == ident)
            found.push_back(&n);
    }
    return found;
}

int sOPCBrowse::GetPropertyCount(const std::u16string& stItemID)
{
    return static_cast<int>(propertiesOf(stItemID).size());
}

sOPCNode* sOPCBrowse::GetProperty(const std::u16string& stItemID, int index)
{
    const auto props = propertiesOf(stItemID);
    return index >= 0 && index < static_cast<int>(props.size()) ? props[static_cast<std::size_t>(index)] : nullptr;
}

const sOPCNode* sOPCBrowse::FindProperty(const std::u16string& stItemID, com::DWORD dwPropertyID)
{
    const sOPCNode* found = nullptr;
    for (const sOPCNode* p : propertiesOf(stItemID))
        if (p->dwPropertyID == dwPropertyID)
            found = p;
    return found;
}

} // namespace opcda
