/*
 * Serves a client's OPC Data Access session and the group list that session shares with its
 * groups. DataAccessState keeps the groups under FCS and hands out names, lookups and removed
 * references; each group holds it through a weak pointer and records the last-update time in it.
 * sOPCDataAccess registers with the core when built and unregisters when destroyed, sends browsing
 * and property questions to its sOPCBrowse, and keeps the client's shutdown sink for ShutDown.
 * Arrays and strings returned to the client come from the COM task allocator, so the client frees
 * them.
 */
#include "opcda/data_access.h"

#include "opcda/string_enum.h"
#include "opcda/wide.h"

#include <unordered_set>

namespace opcda {

using namespace com;

// ---- the shared state ------------------------------------------------------

int DataAccessState::GroupCount(bool publicFlag)
{
    // Counts under FCS the groups whose public flag equals publicFlag; GetStatus adds the counts
    // for both flags to get every group, each count taking the lock on its own.
    std::lock_guard<std::mutex> guard(FCS);
    int n = 0;
    for (const auto& g : FOPCGroup)
        n += g->isPublic() == publicFlag ? 1 : 0;
    return n;
}

// scope 2 lists every group; otherwise a group is listed when its public flag equals scope == 1,
// so 1 gives public groups and 0, or any other value, private ones. Names come in list order.
std::vector<std::u16string> DataAccessState::GetGroupNames(int scope)
{
    std::lock_guard<std::mutex> guard(FCS);
    std::vector<std::u16string> names;
    for (const auto& g : FOPCGroup)
        if (scope == 2 || g->isPublic() == (scope == 1))
            names.push_back(g->name());
    return names;
}

// Returns the first group with exactly this name in list order and its position in index; when
// none matches, index is -1 and the result null.
ComPtr<sOPCGroup> DataAccessState::FindGroupByName(const std::u16string& name, int& index)
{
    std::lock_guard<std::mutex> guard(FCS);
    for (std::size_t i = 0; i < FOPCGroup.size(); ++i)
        if (FOPCGroup[i]->name() == name) {
            index = static_cast<int>(i);
            return FOPCGroup[i];
        }
    index = -1;
    return nullptr;
}

// Takes no lock: AddOPCGroup calls it with FCS held. A free name is kept; a taken one gets the
// first free suffix from _1 to _9998. Example: with G and G_1 taken, G becomes G_2. When all 9998
// are taken, name is left unchanged and false comes back.
bool DataAccessState::GenerateUniqueGroupName(std::u16string& name)
{
    std::unordered_set<std::u16string> taken;
    for (const auto& g : FOPCGroup)
        taken.insert(g->name());
    if (!taken.count(name))
        return true;
    for (int i = 1; i <= 9998; ++i) {
        std::u16string candidate = name + u"_" + toWide(std::to_string(i));
        if (!taken.count(candidate)) {
            name = std::move(candidate);
            return true;
        }
    }
    return false;
}

bool DataAccessState::AddOPCGroup(const ComPtr<sOPCGroup>& group, std::u16string& name)
{
    // Choosing the name and appending happen under one hold of FCS, so two groups added at once
    // cannot both take the same free name. name is in-out: the caller learns the possibly suffixed
    // name the group now carries.
    std::lock_guard<std::mutex> guard(FCS);
    if (!GenerateUniqueGroupName(name))
        return false;
    group->setName(name);
    FOPCGroup.push_back(group);
    return true;
}

HRESULT DataAccessState::ChangeGroupToPublic(sOPCGroup* group)
{
    // Only a group in this list can be made public, and only once: one already public, or not
    // found, gives E_FAIL.
    std::lock_guard<std::mutex> guard(FCS);
    for (const auto& g : FOPCGroup)
        if (g.get() == group) {
            if (g->isPublic())
                return E_FAIL;
            g->makePublic();
            return S_OK;
        }
    return E_FAIL;
}

ComPtr<sOPCGroup> DataAccessState::DeleteGroup(OPCHANDLE hServerGroup)
{
    // Matches on the server handle. The removed reference is handed back, so when it is the last
    // one the group is destroyed in the caller after FCS is released; an unknown handle gives
    // null.
    std::lock_guard<std::mutex> guard(FCS);
    for (auto it = FOPCGroup.begin(); it != FOPCGroup.end(); ++it)
        if ((*it)->handle() == hServerGroup) {
            ComPtr<sOPCGroup> removed = std::move(*it);
            FOPCGroup.erase(it);
            return removed;
        }
    return nullptr;
}

std::vector<ComPtr<sOPCGroup>> DataAccessState::takeAll()
{
    // Swaps the whole list for an empty one under FCS; the references come back in the vector and
    // are released by the caller outside the lock.
    std::lock_guard<std::mutex> guard(FCS);
    return std::exchange(FOPCGroup, {});
}

// ---- life ------------------------------------------------------------------

sOPCDataAccess::sOPCDataAccess(std::shared_ptr<sOPC> core)
    : core_(std::move(core)), FOPCBrowse(*core_),
      FShutdown(*this, IOPCShutdown::iid, [this](IUnknown* sink) { ConnectEvent(sink); })
{
    // Construction order: wait until the core allows a start, record the start time GetStatus
    // reports, build the address space, and only then register this server with the core and call
    // UpAndDown(true).
    LogLine("sOPCDataAccess.Initialize - " + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    core_->waitCanStart();
    FStartTime = core_->now();
    core_->InitAddressSpace();
    core_->AddDataAccessServer(this);
    core_->UpAndDown(true);
}

sOPCDataAccess::~sOPCDataAccess()
{
    // Unregisters from the core first, then drops the group list and finally disconnects the
    // shutdown connection point.
    LogLine("sOPCDataAccess.Destroy - " + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    core_->RemoveDataAccessServer(this);
    // The list's references go; groups the client still holds live on.
    state_->takeAll();
    FShutdown.disconnect();
}

void* sOPCDataAccess::findExtra(REFIID riid)
{
    // Each cast goes through one named base, IPersistFile for IPersist and IOPCDataAccess20 for
    // IDispatch, so the conversion names a single path through the bases; other interfaces get
    // null here.
    if (riid == IPersist::iid)
        return static_cast<IPersist*>(static_cast<IPersistFile*>(this));
    if (riid == IDispatch::iid)
        return static_cast<IDispatch*>(static_cast<IOPCDataAccess20*>(this));
    return nullptr;
}

void sOPCDataAccess::ConnectEvent(IUnknown* sink)
{
    // Called by the shutdown connection point with the advised sink, or with null when it is
    // withdrawn; only the null case calls UpAndDown(false) on the core.
    LogLine(formatText("sOPCDataAccess.ConnectEvent - %d", sink ? 1 : 0));
    {
        std::lock_guard<std::mutex> guard(clientLock_);
        // A withdrawn sink is asked nothing any more.
        FClientIUnknown = ComPtr<IUnknown>(sink);
    }
    if (!sink)
        core_->UpAndDown(false);
}

bool sOPCDataAccess::ShutDown()
{
    // The sink is copied under clientLock_ and called after the lock is released, so a sink that
    // reacts by withdrawing itself through ConnectEvent does not wait on that same lock. No sink,
    // or one without IOPCShutdown, gives false; the request's own result is not passed on.
    ComPtr<IUnknown> sink;
    {
        std::lock_guard<std::mutex> guard(clientLock_);
        sink = FClientIUnknown;
    }
    auto shutdown = sink.as<IOPCShutdown>();
    if (!shutdown)
        return false;
    guarded("sOPCDataAccess.ShutDown", [&] { return shutdown->ShutdownRequest(u"Terminated by User."); });
    return true;
}

// ---- IOPCServer ------------------------------------------------------------

HRESULT sOPCDataAccess::AddGroup(LPCWSTR szName, BOOL bActive, DWORD dwRequestedUpdateRate, OPCHANDLE hClientGroup,
                                 LONG* pTimeBias, float* pPercentDeadband, DWORD dwLCID, OPCHANDLE* phServerGroup,
                                 DWORD* pRevisedUpdateRate, REFIID riid, IUnknown** ppUnk)
{
    std::u16string name = fromClient(szName);
    LogLine("sOPCDataAccess.AddGroup - " + toUtf8(name));
    return guarded("sOPCDataAccess.AddGroup - Exception", [&]() -> HRESULT {
        // All three out-pointers are required. The group is built and initialised before it joins
        // the list, so a name clash is settled by AddOPCGroup renaming it; OPC_E_DUPLICATENAME
        // comes only when all 9998 suffixes are taken.
        if (!ppUnk || !phServerGroup || !pRevisedUpdateRate)
            return E_INVALIDARG;
        *ppUnk = nullptr;
        auto group = makeCom<sOPCGroup>(core_, state_);
        // Init raises the rate to at least 100 ms, and that is the revised rate sent back:
        // requesting 50 reports 100.
        group->Init(name, bActive, dwRequestedUpdateRate, hClientGroup, pTimeBias, pPercentDeadband, dwLCID);
        if (!state_->AddOPCGroup(group, name))
            return OPC_E_DUPLICATENAME;
        // If the requested interface is not available the group is taken off the list again, so a
        // failed call leaves no group behind.
        const HRESULT hr = group->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
        if (FAILED(hr)) {
            state_->DeleteGroup(group->handle());
            return hr;
        }
        *phServerGroup = group->handle();
        *pRevisedUpdateRate = group->updateRate();
        return S_OK;
    });
}

// The code is formatted as a decimal number, not looked up as a text; the locale argument is
// ignored.
HRESULT sOPCDataAccess::GetErrorString(HRESULT dwError, LCID, LPWSTR* ppString)
{
    LogLine(formatText("sOPCDataAccess.GetErrorString 1 - %d", dwError));
    if (!ppString)
        return E_INVALIDARG;
    *ppString = taskStrDup(toWide(formatText("Error %d", dwError)));
    return *ppString ? S_OK : E_OUTOFMEMORY;
}

HRESULT sOPCDataAccess::groupInterface(const std::u16string& name, REFIID riid, IUnknown** ppUnk)
{
    // Shared by GetGroupByName and GetPublicGroupByName; the lookup does not look at the group's
    // public flag. An unknown name gives E_INVALIDARG with *ppUnk null.
    if (!ppUnk)
        return E_INVALIDARG;
    *ppUnk = nullptr;
    int index = -1;
    auto group = state_->FindGroupByName(name, index);
    if (!group)
        return E_INVALIDARG;
    return group->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
}

HRESULT sOPCDataAccess::GetGroupByName(LPCWSTR szName, REFIID riid, IUnknown** ppUnk)
{
    const std::u16string name = fromClient(szName);
    LogLine("sOPCDataAccess.GetGroupByName - " + toUtf8(name));
    return guarded("sOPCDataAccess.GetGroupByName - Exception", [&] { return groupInterface(name, riid, ppUnk); });
}

HRESULT sOPCDataAccess::GetStatus(OPCSERVERSTATUS** ppServerStatus)
{
    LogLine("sOPCDataAccess.GetStatus");
    return guarded("sOPCDataAccess.GetStatus - Exception", [&]() -> HRESULT {
        if (!ppServerStatus)
            return E_INVALIDARG;
        HRESULT hr = S_OK;
        // The out-pointer is set before the null check, so on an allocation failure the client
        // gets null together with the allocator's error.
        auto* status = taskAlloc<OPCSERVERSTATUS>(1, hr);
        *ppServerStatus = status;
        if (!status)
            return hr;
        status->ftStartTime = core_->fileTime(FStartTime);
        status->ftCurrentTime = core_->fileTime(core_->now());
        // Groups store this time through touchLastUpdate, for example after a synchronous read
        // delivers values.
        status->ftLastUpdateTime = core_->fileTime(state_->FLastDataUpdateToClient.load());
        status->dwServerState = OPC_STATUS_RUNNING;
        // Private plus public counts give the total number of groups.
        status->dwGroupCount = static_cast<DWORD>(GroupCount(false) + GroupCount(true));
        status->dwBandWidth = 0xFFFFFFFF;
        status->wMajorVersion = 1;
        status->wMinorVersion = 1;
        status->wBuildNumber = 1;
        status->szVendorInfo = taskStrDup(VendorInfo);
        return S_OK;
    });
}

HRESULT sOPCDataAccess::RemoveGroup(OPCHANDLE hServerGroup, BOOL)
{
    LogLine("sOPCDataAccess.RemoveGroup");
    // Returns S_OK for any handle, found or not; the force flag is not used.
    state_->DeleteGroup(hServerGroup);
    return S_OK;
}

HRESULT sOPCDataAccess::CreateGroupEnumerator(DWORD dwScope, REFIID riid, IUnknown** ppUnk)
{
    LogLine(formatText("sOPCDataAccess.CreateGroupEnumerator - %d", static_cast<int>(dwScope)));
    return guarded("sOPCDataAccess.CreateGroupEnumerator - Exception", [&]() -> HRESULT {
        if (!ppUnk)
            return E_INVALIDARG;
        *ppUnk = nullptr;
        // Group objects are not enumerated: only their names.
        if (riid != IEnumString::iid && riid != IUnknown::iid)
            return E_NOINTERFACE;
        // Scope mapping: the public kinds give 1, the all kinds give 2, and any other value,
        // including the private kinds, gives 0, private groups only.
        int scope = 0;
        if (dwScope == OPC_ENUM_PUBLIC_CONNECTIONS || dwScope == OPC_ENUM_PUBLIC)
            scope = 1;
        else if (dwScope == OPC_ENUM_ALL_CONNECTIONS || dwScope == OPC_ENUM_ALL)
            scope = 2;
        // The names are copied now; groups added or renamed later do not show in this enumerator.
        auto names = std::make_shared<const std::vector<std::u16string>>(state_->GetGroupNames(scope));
        auto en = makeCom<sOPCStringEnumerator>(std::move(names));
        return en->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
    });
}

// ---- IOPCCommon ------------------------------------------------------------

HRESULT sOPCDataAccess::SetLocaleID(LCID dwLcid)
{
    LogLine("sOPCDataAccess.SetLocaleID");
    // Only stored here and returned by GetLocaleID.
    FLcid = dwLcid;
    return S_OK;
}

HRESULT sOPCDataAccess::GetLocaleID(LCID* pdwLcid)
{
    LogLine("sOPCDataAccess.GetLocaleID");
    if (!pdwLcid)
        return E_INVALIDARG;
    *pdwLcid = FLcid;
    return S_OK;
}

HRESULT sOPCDataAccess::QueryAvailableLocaleIDs(DWORD* pdwCount, LCID** pdwLcid)
{
    LogLine("sOPCDataAccess.QueryAvailableLocaleIDs");
    // No locale list is offered: the count is 0, the array null, and the result S_FALSE.
    if (pdwCount)
        *pdwCount = 0;
    if (pdwLcid)
        *pdwLcid = nullptr;
    return S_FALSE;
}

HRESULT sOPCDataAccess::GetErrorString(HRESULT dwError, LPWSTR* ppString)
{
    LogLine(formatText("sOPCDataAccess.GetErrorString 2 - %d", dwError));
    if (!ppString)
        return E_INVALIDARG;
    *ppString = taskStrDup(toWide(formatText("Data Access Error %d ", dwError)));
    return *ppString ? S_OK : E_OUTOFMEMORY;
}

HRESULT sOPCDataAccess::SetClientName(LPCWSTR szName)
{
    LogLine("sOPCDataAccess.SetClientName - " + toUtf8(fromClient(szName)));
    // Stored under clientLock_, the same lock that guards the shutdown sink.
    std::lock_guard<std::mutex> guard(clientLock_);
    FClientName = fromClient(szName);
    return S_OK;
}

// ---- IOPCServerPublicGroups ------------------------------------------------

HRESULT sOPCDataAccess::GetPublicGroupByName(LPCWSTR szName, REFIID riid, IUnknown** ppUnk)
{
    const std::u16string name = fromClient(szName);
    return guarded("sOPCDataAccess.GetPublicGroupByName - Exception", [&] {
        // The log distinguishes an unknown name; the HRESULT from the lookup is returned
        // unchanged.
        const HRESULT hr = groupInterface(name, riid, ppUnk);
        LogLine(hr == E_INVALIDARG ? std::string("sOPCDataAccess.GetPublicGroupByName - Invalid Argument")
                                   : "sOPCDataAccess.GetPublicGroupByName - " + toUtf8(name));
        return hr;
    });
}

HRESULT sOPCDataAccess::RemovePublicGroup(OPCHANDLE hServerGroup, BOOL)
{
    LogLine("sOPCDataAccess.RemovePublicGroup");
    state_->DeleteGroup(hServerGroup);
    return S_OK;
}

// ---- IOPCBrowseServerAddressSpace --------------------------------------------

HRESULT sOPCDataAccess::QueryOrganization(DWORD* pNameSpaceType)
{
    LogLine("sOPCDataAccess.QueryOrganization");
    if (!pNameSpaceType)
        return E_INVALIDARG;
    *pNameSpaceType = OPC_NS_HIERARCHIAL;
    return S_OK;
}

HRESULT sOPCDataAccess::ChangeBrowsePosition(DWORD dwBrowseDirection, LPCWSTR szString)
{
    LogLine(formatText("sOPCDataAccess.ChangeBrowsePosition - %d - s", static_cast<int>(dwBrowseDirection)));
    return guarded("sOPCDataAccess.ChangeBrowsePosition - Exception", [&] {
        const std::u16string s = fromClient(szString);
        // Up and down fail with E_FAIL, a failed BrowseTo with E_INVALIDARG; any other direction
        // changes nothing and succeeds.
        switch (dwBrowseDirection) {
        case OPC_BROWSE_UP: return FOPCBrowse.BrowseUp() ? S_OK : E_FAIL;
        case OPC_BROWSE_DOWN: return FOPCBrowse.BrowseDown(s) ? S_OK : E_FAIL;
        case OPC_BROWSE_TO: return FOPCBrowse.BrowseTo(s) ? S_OK : E_INVALIDARG;
        default: return S_OK;
        }
    });
}

// The access-rights filter is applied, so that a client looking for items to
// write finds only those a write can command; the other filters are not.
HRESULT sOPCDataAccess::BrowseOPCItemIDs(DWORD dwBrowseFilterType, LPCWSTR, VARTYPE, DWORD dwAccessRightsFilter,
                                         IEnumString** ppIEnumString)
{
    LogLine(formatText("sOPCDataAccess.BrowseOPCItemIDs - %d", static_cast<int>(dwBrowseFilterType)));
    return guarded("sOPCDataAccess.BrowseOPCItemIDs - Exception", [&]() -> HRESULT {
        if (!ppIEnumString)
            return E_INVALIDARG;
        *ppIEnumString = nullptr;
        // The listing follows the browse position current at this call; filters other than branch
        // and leaf give an empty enumerator with S_OK.
        auto names = std::make_shared<const std::vector<std::u16string>>(
            FOPCBrowse.BrowseOPCItems(dwBrowseFilterType, dwAccessRightsFilter));
        *ppIEnumString = new sOPCStringEnumerator(std::move(names));
        return S_OK;
    });
}

HRESULT sOPCDataAccess::GetItemID(LPWSTR szItemDataID, LPWSTR* szItemID)
{
    const std::u16string id = fromClient(szItemDataID);
    LogLine("sOPCDataAccess.GetItemID - " + toUtf8(id));
    return guarded("sOPCDataAccess.GetItemID - Exception", [&]() -> HRESULT {
        if (!szItemID)
            return E_INVALIDARG;
        *szItemID = taskStrDup(FOPCBrowse.GetItemID(id));
        return *szItemID ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT sOPCDataAccess::BrowseAccessPaths(LPCWSTR szItemID, IEnumString** ppIEnumString)
{
    const std::u16string id = fromClient(szItemID);
    LogLine("sOPCDataAccess.BrowseAccessPaths - " + toUtf8(id));
    if (!ppIEnumString)
        return E_INVALIDARG;
    *ppIEnumString = nullptr;
    // A node that is not found is logged as an exception and answered with E_UNEXPECTED; a node
    // without an address path list gives S_FALSE and a null enumerator.
    const sOPCNode* node = core_->GetOPCNode(id, -1);
    if (!node) {
        LogException("sOPCDataAccess.BrowseAccessPaths - Exception", "unknown item ID");
        return E_UNEXPECTED;
    }
    if (!node->slAddressPathList)
        return S_FALSE;
    *ppIEnumString = new sOPCStringEnumerator(node->slAddressPathList);
    return S_OK;
}

// ---- IOPCItemProperties ------------------------------------------------------

HRESULT sOPCDataAccess::QueryAvailableProperties(LPWSTR szItemID, DWORD* pdwCount, DWORD** ppPropertyIDs,
                                                 LPWSTR** ppDescriptions, VARTYPE** ppvtDataTypes)
{
    const std::u16string id = fromClient(szItemID);
    LogLine("sOPCDataAccess.QueryAvailableProperties - " + toUtf8(id));
    return guarded("sOPCDataAccess.QueryAvailableProperties - Exception", [&]() -> HRESULT {
        if (!pdwCount || !ppPropertyIDs || !ppDescriptions || !ppvtDataTypes)
            return E_INVALIDARG;
        *pdwCount = 0;
        *ppPropertyIDs = nullptr;
        *ppDescriptions = nullptr;
        *ppvtDataTypes = nullptr;
        // An unknown item is an error, but an item without properties succeeds with count 0 and
        // null arrays.
        if (!core_->GetOPCNode(id, -1))
            return OPC_E_INVALIDITEMID;
        const int count = FOPCBrowse.GetPropertyCount(id);
        if (count == 0)
            return S_OK;
        // The three allocations share hr, so one failure is enough to free all three;
        // CoTaskMemFree accepts the null ones.
        HRESULT hr = S_OK;
        const auto n = static_cast<std::size_t>(count);
        auto* ids = taskAlloc<DWORD>(n, hr);
        auto* descriptions = taskAlloc<LPWSTR>(n, hr);
        auto* types = taskAlloc<VARTYPE>(n, hr);
        if (FAILED(hr)) {
            CoTaskMemFree(ids);
            CoTaskMemFree(descriptions);
            CoTaskMemFree(types);
            return hr;
        }
        for (int i = 0; i < count; ++i) {
            // GetProperty uses the same table order as GetPropertyCount, so index i here is the
            // i-th property counted above.
            const sOPCNode* p = FOPCBrowse.GetProperty(id, i);
            const auto k = static_cast<std::size_t>(i);
            ids[k] = p->dwPropertyID;
            descriptions[k] = taskStrDup(p->stDescription);
            types[k] = p->vtPropertyDataType;
        }
        *pdwCount = static_cast<DWORD>(count);
        *ppPropertyIDs = ids;
        *ppDescriptions = descriptions;
        *ppvtDataTypes = types;
        return S_OK;
    });
}

HRESULT sOPCDataAccess::GetItemProperties(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs, VARIANT** ppvData,
                                          HRESULT** ppErrors)
{
    const std::u16string id = fromClient(szItemID);
    LogLine("sOPCDataAccess.GetItemProperties - " + toUtf8(id));
    return guarded("sOPCDataAccess.GetItemProperties - Exception", [&]() -> HRESULT {
        if (!ppvData || !ppErrors)
            return E_INVALIDARG;
        *ppvData = nullptr;
        *ppErrors = nullptr;
        // The item is checked before the id list, and a count of 0 is allowed, returning empty
        // arrays with S_OK.
        if (!core_->GetOPCNode(id, -1))
            return OPC_E_INVALIDITEMID;
        if (dwCount > 0 && !pdwPropertyIDs)
            return E_INVALIDARG;
        HRESULT hr = S_OK;
        auto* data = taskAlloc<VARIANT>(dwCount, hr);
        auto* errors = taskAlloc<HRESULT>(dwCount, hr);
        if (FAILED(hr)) {
            CoTaskMemFree(data);
            CoTaskMemFree(errors);
            return hr;
        }
        // An id the item has no property for fails in its entry, never as an empty success.
        HRESULT result = S_OK;
        for (DWORD i = 0; i < dwCount; ++i) {
            if (const sOPCNode* p = FOPCBrowse.FindProperty(id, pdwPropertyIDs[i])) {
                // The property's value is copied with VariantCopy into the client's array.
                VariantCopy(&data[i], p->vPropertyData.get());
            } else {
                errors[i] = OPC_E_INVALID_PID;
                result = S_FALSE;
            }
        }
        *ppvData = data;
        *ppErrors = errors;
        return result;
    });
}

HRESULT sOPCDataAccess::LookupItemIDs(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs, LPWSTR** ppszNewItemIDs,
                                      HRESULT** ppErrors)
{
    const std::u16string id = fromClient(szItemID);
    LogLine(formatText("sOPCDataAccess.LookupItemIDs - %s - %d", toUtf8(id).c_str(), static_cast<int>(dwCount)));
    return guarded("sOPCDataAccess.LookupItemIDs - Exception", [&]() -> HRESULT {
        if (!ppszNewItemIDs || !ppErrors)
            return E_INVALIDARG;
        *ppszNewItemIDs = nullptr;
        *ppErrors = nullptr;
        if (!core_->GetOPCNode(id, -1))
            return OPC_E_INVALIDITEMID;
        // Unlike GetItemProperties, a count of 0 is an argument error here, checked after the item
        // itself.
        if (dwCount == 0 || !pdwPropertyIDs)
            return E_INVALIDARG;
        HRESULT hr = S_OK;
        auto* errors = taskAlloc<HRESULT>(dwCount, hr);
        auto* ids = taskAlloc<LPWSTR>(dwCount, hr);
        if (FAILED(hr)) {
            CoTaskMemFree(errors);
            CoTaskMemFree(ids);
            return hr;
        }
        // Only a property that has an item ID of its own answers one.
        HRESULT result = S_OK;
        for (DWORD i = 0; i < dwCount; ++i) {
            const sOPCNode* p = FOPCBrowse.FindProperty(id, pdwPropertyIDs[i]);
            if (p && !p->stItemDataID.empty()) {
                ids[i] = taskStrDup(p->stItemID);
                // Each entry reports its own allocation failure; any entry other than S_OK turns
                // the whole result into S_FALSE.
                errors[i] = ids[i] ? S_OK : E_OUTOFMEMORY;
            } else {
                errors[i] = OPC_E_INVALID_PID;
            }
            if (errors[i] != S_OK)
                result = S_FALSE;
        }
        *ppErrors = errors;
        *ppszNewItemIDs = ids;
        return result;
    });
}

// ---- IPersistFile: nothing to persist ----------------------------------------

HRESULT sOPCDataAccess::GetClassID(CLSID* pClassID)
{
    // Nothing is persisted: each IPersistFile method only logs and returns S_FALSE, clearing an
    // out-pointer where one is given.
    LogLine("sOPCDataAccess.GetClassID - not implemented");
    if (pClassID)
        *pClassID = GUID_NULL;
    return S_FALSE;
}

HRESULT sOPCDataAccess::IsDirty()
{
    LogLine("sOPCDataAccess.IsDirty - not implemented");
    return S_FALSE;
}

HRESULT sOPCDataAccess::Load(LPCOLESTR, DWORD)
{
    LogLine("sOPCDataAccess.Load - not implemented");
    return S_FALSE;
}

HRESULT sOPCDataAccess::Save(LPCOLESTR, BOOL)
{
    LogLine("sOPCDataAccess.Save - not implemented");
    return S_FALSE;
}

HRESULT sOPCDataAccess::SaveCompleted(LPCOLESTR)
{
    LogLine("sOPCDataAccess.SaveCompleted - not implemented");
    return S_FALSE;
}

HRESULT sOPCDataAccess::GetCurFile(LPOLESTR* ppszFileName)
{
    LogLine("sOPCDataAccess.GetCurFile - not implemented");
    if (ppszFileName)
        *ppszFileName = nullptr;
    return S_FALSE;
}

// ---- IConnectionPointContainer -----------------------------------------------

HRESULT sOPCDataAccess::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    LogLine("sOPCDataAccess.EnumConnectionPoints - not implemented");
    // Connection points are not enumerated; FindConnectionPoint is the only way to reach one.
    if (ppEnum)
        *ppEnum = nullptr;
    return E_NOTIMPL;
}

HRESULT sOPCDataAccess::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    LogLine("sOPCDataAccess.FindConnectionPoint");
    if (!ppCP)
        return E_INVALIDARG;
    *ppCP = nullptr;
    // Only the shutdown connection point exists. The caller receives the member object itself,
    // with the reference added for it.
    if (riid != IOPCShutdown::iid)
        return E_NOINTERFACE;
    FShutdown.AddRef();
    *ppCP = &FShutdown;
    return S_OK;
}

// ---- IDispatch ---------------------------------------------------------------

HRESULT sOPCDataAccess::GetTypeInfoCount(UINT* pctinfo)
{
    // No type information is offered, and the name and invoke methods return E_NOTIMPL.
    if (!pctinfo)
        return E_INVALIDARG;
    *pctinfo = 0;
    return S_OK;
}

HRESULT sOPCDataAccess::GetTypeInfo(UINT, LCID, void** ppTInfo)
{
    if (ppTInfo)
        *ppTInfo = nullptr;
    return E_NOTIMPL;
}

HRESULT sOPCDataAccess::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, LONG*) { return E_NOTIMPL; }

HRESULT sOPCDataAccess::Invoke(LONG, REFIID, LCID, WORD, void*, void*, void*, UINT*) { return E_NOTIMPL; }

} // namespace opcda
