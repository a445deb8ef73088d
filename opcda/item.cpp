/*
 * Binds a client's item to a shared node. Construction and destruction keep the node's Instance
 * count in step. Read takes a node snapshot, from the device when asked or while takeFirstRead
 * reports true, then updates FQuality and converts the value to the client's type. Write goes
 * through the core and refreshes FQuality from the node, and the state and attribute queries fill
 * OPC structures from item and node fields.
 */
#include "opcda/item.h"

#include "compat/com/variant_convert.h"

namespace opcda {

sOPCItem::sOPCItem(sOPCNode& node, OPCHANDLE handle) : FOPCNode(node), hServer(handle)
{
    FQuality = node.snapshot().quality;
    ++FOPCNode.Instance;
}

sOPCItem::~sOPCItem() { --FOPCNode.Instance; }

// Copies only the client-set fields and the quality; dItem keeps its own node, hServer,
// FCallBackTime and FTag.
void sOPCItem::Copy(sOPCItem& dItem) const
{
    dItem.stAccessPath = stAccessPath;
    dItem.bActive = bActive;
    dItem.hClient = hClient;
    dItem.vtRequestedDataType = vtRequestedDataType;
    dItem.FQuality = FQuality;
}

NodeSnapshot sOPCItem::Read(com::DWORD dataSource, sOPC& core)
{
    // While takeFirstRead reports true, a cache request becomes a device read.
    if (FOPCNode.takeFirstRead())
        dataSource = OPC_DS_DEVICE;
    if (dataSource == OPC_DS_DEVICE)
        core.ItemRead(FOPCNode, stAccessPath, vtRequestedDataType);
    NodeSnapshot s = FOPCNode.snapshot();
    // FQuality follows the node only for device reads. A cache read of an inactive item reports
    // out of service, and any other source leaves FQuality as it was. The returned snapshot keeps
    // the node's own quality.
    if (dataSource == OPC_DS_DEVICE)
        FQuality = s.quality;
    else if (dataSource == OPC_DS_CACHE)
        FQuality = bActive ? s.quality : OPC_QUALITY_OUT_OF_SERVICE;
    toClientType(s.value);
    return s;
}

com::VARTYPE sOPCItem::clientType() const
{
    return vtRequestedDataType == com::VT_EMPTY ? FOPCNode.vtCanonicalDataType : vtRequestedDataType;
}

// A value the type cannot hold now (a measured value too large for it) comes
// as the type's zero with bad quality, never in another type.
void sOPCItem::toClientType(com::Variant& value)
{
    const com::VARTYPE type = clientType();
    if (type == com::VT_EMPTY || value.vt() == type)
        return;
    if (com::VariantChangeType(value.get(), value.get(), type) == com::S_OK)
        return;
    // Quality drops to bad unless its class is already bad: 0xC0 becomes 0, but 0x1C keeps its
    // substatus, since 0x1C & 0xC0 = 0.
    value.get()->vt = type;
    if ((FQuality & OPC_QUALITY_MASK) != OPC_QUALITY_BAD)
        FQuality = OPC_QUALITY_BAD;
}

com::HRESULT sOPCItem::Write(const com::VARIANT& value, sOPC& core)
{
    const com::HRESULT hr = core.ItemWrite(FOPCNode, value, stAccessPath, vtRequestedDataType);
    FQuality = FOPCNode.snapshot().quality;
    return hr;
}

void sOPCItem::GetOPCItemState(com::DWORD dataSource, OPCITEMSTATE& state, sOPC& core)
{
    state.hClient = hClient;
    // Cache reads of an inactive item report out of service without reading, leaving vDataValue
    // and ftTimeStamp as the caller passed them.
    if (dataSource != OPC_DS_DEVICE && !bActive) {
        state.wQuality = OPC_QUALITY_OUT_OF_SERVICE;
        return;
    }
    NodeSnapshot s = Read(dataSource, core);
    com::VariantCopy(&state.vDataValue, s.value.get());
    // Uses FQuality, not s.quality, so a failed type conversion inside Read shows here as bad.
    state.wQuality = FQuality;
    state.ftTimeStamp = core.fileTime(s.time);
}

bool sOPCItem::GetOPCItemAttributes(OPCITEMATTRIBUTES& oia) const
{
    oia.szAccessPath = com::taskStrDup(stAccessPath);
    oia.szItemID = com::taskStrDup(FOPCNode.stItemID);
    oia.bActive = bActive ? -1 : 0;
    oia.hClient = hClient;
    oia.hServer = hServer;
    oia.dwAccessRights = FOPCNode.dwAccessRights;
    oia.dwBlobSize = 0;
    oia.pBlob = nullptr;
    oia.vtRequestedDataType = vtRequestedDataType;
    oia.vtCanonicalDataType = FOPCNode.vtCanonicalDataType;
    oia.dwEUType = FOPCNode.dwEUType;
    com::VariantCopy(&oia.vEUInfo, FOPCNode.vEUInfo.get());
    return oia.szAccessPath && oia.szItemID;
}

bool sOPCItem::Deliverable(const sOPCNode& node, com::VARTYPE requested)
{
    return com::VariantTypeConvertible(node.vtCanonicalDataType, requested);
}

bool sOPCItem::SetRequestedDataType(com::VARTYPE aRequestedDataType)
{
    if (!Deliverable(FOPCNode, aRequestedDataType))
        return false;
    vtRequestedDataType = aRequestedDataType;
    return true;
}

} // namespace opcda
