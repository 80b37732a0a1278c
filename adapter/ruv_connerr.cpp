// Why the last connect failed, in words a user can act on: the address and
// port tried and the system's reason, kept per thread beside the TLS reason.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>

#include "adapter_internal.h"
#include "tessel.h"

namespace {

constexpr size_t kConnErrCap = 320;
thread_local char t_szConnError[kConnErrCap];

const char *Reason(int err) {
    switch (err) {
        case ECONNREFUSED:
            return "connection refused";
        case ENETUNREACH:
            return "network unreachable";
        case EHOSTUNREACH:
            return "host unreachable";
        case ECONNRESET:
            return "connection reset";
        case EADDRNOTAVAIL:
            return "address not available";
        case EACCES:
        case EPERM:
            return "not permitted (firewall?)";
        default:
            return nullptr;
    }
}

}  // namespace

namespace ruv {

void NoteConnectFailure(const struct sockaddr_in *pstPeer, OST_INT32 lResult, long long llStartMs) {
    char addr[INET_ADDRSTRLEN] = "?";
    (void)inet_ntop(AF_INET, &pstPeer->sin_addr, addr, sizeof(addr));
    const unsigned port = ntohs(pstPeer->sin_port);
    const int err = static_cast<int>(static_cast<OST_UINT32>(lResult) & 0xFFFFu);
    const char *reason = Reason(err);
    if (err == ETIMEDOUT) {
        const long long secs = (NowMs() - llStartMs + 500) / 1000;
        (void)sprintf_s(t_szConnError, sizeof(t_szConnError), "%s:%u: timed out after %lld s", addr,
                        port, secs);
    } else if (reason != nullptr) {
        (void)sprintf_s(t_szConnError, sizeof(t_szConnError), "%s:%u: %s", addr, port, reason);
    } else {
        (void)sprintf_s(t_szConnError, sizeof(t_szConnError), "%s:%u: %s", addr, port,
                        strerror(err));
    }
    MarvokDebugCallback(0, OST_PRINT_DEBUG, "[ERROR] %s %s\n", "__RUV_TcpConnect:", t_szConnError);
}

void NoteUnresolved(const char *pszName, int iGaiCode) {
    const char *reason = iGaiCode == EAI_NONAME || iGaiCode == EAI_NODATA ? "name not found"
                         : iGaiCode == EAI_AGAIN ? "no answer from the name server"
                                                 : gai_strerror(iGaiCode);
    // The name is the host's text: cut rather than refuse a long one.
    (void)sprintf_s(t_szConnError, sizeof(t_szConnError), "%.200s: %s", pszName, reason);
}

}  // namespace ruv

extern "C" {

const OST_INT8 *Product_TevCbbLastConnectError(OST_VOID) {
    return t_szConnError;
}

const OST_INT8 *Product_TevCbbConnectTarget(OST_UINT32 ulResult, OST_UINT32 bProxy) {
    // Every connect goes to the proxy when there is one; the family of the
    // code says which client made it.
    const OST_UINT32 family = ulResult & 0xFFFF0000u;
    const bool connectFailed =
        ulResult == 0x31000u ||
        ((family == 0x130000u || family == 0x140000u || family == 0x230000u) &&
         (ulResult & 0xFFFFu) == 0x1000u);
    if (!connectFailed) {
        return nullptr;
    }
    if (family == 0x140000u) {
        return bProxy ? "proxy (for the FTP data connection)" : "FTP data connection";
    }
    if (bProxy) {
        return "proxy";
    }
    return family == 0x30000u ? "update server" : "download server";
}

}  // extern "C"
