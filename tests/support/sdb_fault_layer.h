/*
 * A fault layer around any host callback table: it is registered in place
 * of the table and forwards every call to the "inner" table chosen at run
 * time (the test host's, or one built from the adapter's Linux members).
 *
 * It counts the calls of each member that can fail and, when armed, makes
 * the n-th call of one member fail the way that member fails on a real host
 * (the rows of Members()). The free-space function, registered apart from
 * the table, is wrapped the same way. It also keeps its own account of blocks
 * allocated and not yet released, and of socket-layer start-ups not yet
 * undone, so the checks work whatever the inner table is.
 *
 * The variadic members cannot forward their arguments: the layer formats
 * (Sprintf with the test host's constraint checks, DebugOut, Printf) and
 * scans (Sscanf) itself with the C library. The library scans numbers only,
 * where the bounded and the plain scanf agree.
 */
#ifndef SDB_FAULT_LAYER_H
#define SDB_FAULT_LAYER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>

#include "sdbupdate.h"

namespace sdbtest {

struct FaultMember {
    const char *name;    /* "BaseFunc_Malloc"; "FreeSpace" for the function registered apart */
    const char *failure; /* how a failing call behaves */
    bool cheap;          /* swept at every call even in long runs */
};

class FaultLayer {
  public:
    static FaultLayer &Get();
    /* The members that can fail, one row each; indices are member numbers. */
    static std::span<const FaultMember> Members();
    /* Member number of a name such as "BaseFunc_TcpRecv"; nullopt if none. */
    static std::optional<size_t> Find(std::string_view name);

    /* The table to register: the layer's wrappers. The secure-socket
     * members are set only when `withSecureSockets`. */
    static OST_BASECALLBACK_S Table(bool withSecureSockets);
    /* Registers Table() once per process; the result of MarvokAdaptReg. */
    static OST_INT32 Register(bool withSecureSockets);
    /* Registers the layer's free-space function, which forwards to the
     * inner one. Registration of that function is not undone and the last
     * one registered counts: call it after whatever registers another. */
    static void RegisterFreeSpace();

    /* Where calls go from now on; a null free-space function answers that
     * the free space is unknown. */
    void SetInner(const OST_BASECALLBACK_S &inner, PF_REGISTER_FREESPACE_FUNC freeSpace = nullptr) {
        m_inner = inner;
        m_innerFreeSpace = freeSpace;
    }
    const OST_BASECALLBACK_S &Inner() const { return m_inner; }
    PF_REGISTER_FREESPACE_FUNC InnerFreeSpace() const { return m_innerFreeSpace; }

    /* Starts a new count of calls; disarms. */
    void ResetCounts();
    /* Call `index` (0: the first after ResetCounts) of member fails. */
    void Arm(size_t member, uint64_t index);
    void Disarm() { m_armed.reset(); }
    /* Whether the armed call happened since Arm. */
    bool Fired() const { return m_fired; }
    uint64_t Calls(size_t member) const { return m_calls[member]; }

    uint64_t LiveBlocks() const { return m_live.size(); }
    /* Successful SocketStartup calls minus SocketCleanup calls. */
    int64_t SocketLayers() const { return m_socketLayers; }

    /* Counts the call and tells whether it is the one to fail. */
    bool Hit(size_t member);
    void Allocated(const void *p);
    void Released(const void *p);
    void SocketStarted() { ++m_socketLayers; }
    void SocketStopped() { --m_socketLayers; }

    static constexpr size_t kMaxMembers = 32;

  private:
    FaultLayer() = default;

    OST_BASECALLBACK_S m_inner{};
    PF_REGISTER_FREESPACE_FUNC m_innerFreeSpace = nullptr;
    uint64_t m_calls[kMaxMembers] = {};
    struct Armed {
        size_t member;
        uint64_t index;
    };
    std::optional<Armed> m_armed;
    bool m_fired = false;
    std::unordered_set<const void *> m_live;
    int64_t m_socketLayers = 0;
};

}  // namespace sdbtest

#endif
