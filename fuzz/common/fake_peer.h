/* A peer made of the fuzz input: the test host's table with its socket
 * members replaced, so the client's readers take their bytes from memory.
 * Each receive hands out at most `chunk` bytes (0: as many as asked), so the
 * input also decides how a reply is split; once the input is used up the peer
 * has closed the connection. What the client sends is kept for the harness. */
#ifndef SDB_FUZZ_FAKE_PEER_H
#define SDB_FUZZ_FAKE_PEER_H

#include <cstdint>
#include <cstdlib>
#include <string>

#include "sdb_test_host.h"

namespace sdbfuzz {

constexpr OST_ULONG kPeerSocket = 7;

struct Peer {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    size_t chunk = 0;
    std::string sent;
    size_t receives = 0;
};

inline Peer &ThePeer() {
    static Peer peer;
    return peer;
}

inline OST_INT32 PeerRecv(OST_ULONG s, OST_VOID *buf, OST_ULONG cap) {
    Peer &p = ThePeer();
    if (s != kPeerSocket || buf == nullptr) {
        std::abort();  // the client must only use the socket it was given
    }
    ++p.receives;
    size_t n = p.size - p.pos;
    if (n > cap) {
        n = cap;
    }
    if (p.chunk != 0 && n > p.chunk) {
        n = p.chunk;
    }
    for (size_t i = 0; i < n; ++i) {
        static_cast<uint8_t *>(buf)[i] = p.data[p.pos + i];
    }
    p.pos += n;
    return static_cast<OST_INT32>(n);
}

inline OST_INT32 PeerSend(OST_ULONG s, const OST_VOID *buf, OST_ULONG len) {
    if (s != kPeerSocket || (buf == nullptr && len != 0)) {
        std::abort();
    }
    Peer &p = ThePeer();
    if (p.sent.size() < 65536) {
        p.sent.append(static_cast<const char *>(buf), len);
    }
    return 0;
}

inline OST_LONG PeerSocket() {
    return static_cast<OST_LONG>(kPeerSocket);
}

inline OST_INT32 PeerConnect(OST_CONN_ADDR_S *, OST_USHORT, OST_CONN_ADDR_S *, OST_ULONG *out) {
    *out = kPeerSocket;
    return 0;
}

inline OST_INT32 PeerClose(OST_ULONG) {
    return 0;
}

/* Registers the table once per process; false when registration failed. */
inline bool RegisterPeerHost() {
    static const bool ok = [] {
        OST_BASECALLBACK_S table = sdbtest::TestHost::Table();
        table.BaseFunc_TcpRecv = PeerRecv;
        table.BaseFunc_TcpSend = PeerSend;
        table.BaseFunc_TcpSocket = PeerSocket;
        table.BaseFunc_TcpConnect = PeerConnect;
        table.BaseFunc_TcpClose = PeerClose;
        return MarvokAdaptReg(&table) == 0;
    }();
    return ok;
}

/* The next exchange reads data[0..size) in receives of at most chunk bytes. */
inline void Feed(const uint8_t *data, size_t size, size_t chunk) {
    Peer &p = ThePeer();
    p.data = data;
    p.size = size;
    p.pos = 0;
    p.chunk = chunk;
    p.sent.clear();
    p.receives = 0;
}

/* The input layout every peer target shares: byte 0 picks what the target
 * does, byte 1 the most bytes a receive delivers, the rest is what the peer
 * sends. Runs body(mode, peer bytes, their count) on a fed peer, then checks
 * that everything allocated was released and no bounded copy broke its
 * limits. */
template <typename Body>
int RunPeerInput(const uint8_t *data, size_t size, Body body) {
    if (!RegisterPeerHost() || size < 2 || size > 65536) {
        return 0;
    }
    sdbtest::TestHost &host = sdbtest::TestHost::Get();
    host.Reset();
    Feed(data + 2, size - 2, data[1]);
    body(data[0], data + 2, size - 2);
    if (host.LiveAllocations() != 0 || host.Violations() != 0) {
        std::abort();
    }
    return 0;
}

}  // namespace sdbfuzz

#endif
