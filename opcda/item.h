#pragma once
// One item of a group: a client's view of a node, with its access path,
// active flag, client handle and requested type, the quality it last saw and
// the stamp it last reported. Its fields belong to its group's lock.

#include "opcda/opc_core.h"
#include "opcda/opc_defs.h"

#include <optional>

namespace opcda {

class sOPCItem {
public:
    sOPCItem(sOPCNode& node, OPCHANDLE hServer);
    ~sOPCItem();
    sOPCItem(const sOPCItem&) = delete;
    sOPCItem& operator=(const sOPCItem&) = delete;

    void Copy(sOPCItem& dItem) const;
    // One snapshot of the node after the read, its value in the client's
    // type; FQuality is updated from it.
    NodeSnapshot Read(com::DWORD dataSource, sOPC& core);
    // The item's error for the client: S_OK only when the write was taken.
    com::HRESULT Write(const com::VARIANT& value, sOPC& core);
    void GetOPCItemState(com::DWORD dataSource, OPCITEMSTATE& state, sOPC& core);
    // Task-memory strings in `oia`; false when one cannot be allocated.
    bool GetOPCItemAttributes(OPCITEMATTRIBUTES& oia) const;
    bool ReadAble() const { return (FOPCNode.dwAccessRights & OPC_READABLE) != 0; }
    bool WriteAble() const { return (FOPCNode.dwAccessRights & OPC_WRITEABLE) != 0; }
    // False, the type unchanged, when the node's values cannot be given in it.
    bool SetRequestedDataType(com::VARTYPE aRequestedDataType);
    // Whether the node's values can reach a client in `requested` (VT_EMPTY: the canonical type).
    static bool Deliverable(const sOPCNode& node, com::VARTYPE requested);

    sOPCNode& FOPCNode;
    const OPCHANDLE hServer;
    std::u16string stAccessPath;
    bool bActive = false;
    OPCHANDLE hClient = 0;
    com::VARTYPE vtRequestedDataType = com::VT_EMPTY;
    std::optional<TDateTime> FCallBackTime; // none until a periodic data change reported the item
    com::WORD FQuality = 0;
    std::int32_t FTag = 0;

private:
    // Values reach the client in the type it asked for, the canonical type
    // when it asked for none: a client reads the member of that type.
    com::VARTYPE clientType() const;
    void toClientType(com::Variant& value);
};

} // namespace opcda
