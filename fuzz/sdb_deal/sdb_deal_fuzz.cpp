/* RUV_DealwithResponseMessage on a workspace. The first byte picks the
 * message type and the framing: with bit 7 set, the rest is a clear text
 * that is framed as the server would (AES-128 under the session key, CRC-32,
 * "type=3&data="), so the parsers behind the decryption are reached; without
 * it, the rest is the raw body. Nothing may be read or written outside the
 * workspace, leaked, or left unterminated. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdb_test_host.h"
#include "tev_deal.h"
#include "tev_workspace.h"

namespace {

OST_HANDLE Workspace() {
    static OST_HANDLE h = 0;
    if (h == 0) {
        OST_SERVER_PARAM_S server{};
        std::strcpy(reinterpret_cast<char *>(server.szRemoteAddr), "127.0.0.1");
        server.usRemotePort = 80;
        OST_PRODUCT_PARAM_S product{};
        std::strcpy(product.szPrdName, "UTM");
        std::strcpy(product.szPrdVer, "V100");
        std::strcpy(product.szDevEsn, "ESN0001");
        if (MarvokStartupInit(&server, nullptr, &product, 1, &h) != 0) {
            std::abort();
        }
    }
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool registered = sdbtest::RegisterTestHost() == 0;
    if (!registered || size < 1 || size > TEV_RECV_BUFF_SIZE) {
        return 0;
    }
    OST_HANDLE h = Workspace();
    auto *ws = reinterpret_cast<OST_LIBAPI_WORKSPACE_S *>(h);
    OST_LIB_APPLY_S *apply = ws->pstLibApply;
    std::memcpy(apply->ucSecurityCode, "0123456789ABCDEF", 16);
    /* A security code the getSecurityCode parser can match. */
    const auto type = static_cast<OST_MSGTYPE_E>((data[0] & 0x7F) % 12);
    const bool framed = (data[0] & 0x80) != 0;
    data += 1;
    size -= 1;

    sdbtest::TestHost &host = sdbtest::TestHost::Get();
    const uint64_t live = host.LiveAllocations();

    /* The body lives in the receive buffer, terminated, as the engine leaves it. */
    OST_INT8 *body = apply->pszRecvBuff;
    std::memset(body, 0, apply->ulRecvSize);
    OST_UINT32 len = 0;
    if (framed) {
        static const char prefix[] = "type=3&data=";
        std::memcpy(body, prefix, sizeof(prefix) - 1);
        std::vector<OST_UINT8> clear(data, data + size);
        OST_UINT32 outLen = apply->ulRecvSize - (sizeof(prefix) - 1) - 1;
        OST_CRYPT_PARAM_S p{};
        p.pcIn = clear.data();
        p.ulInLen = static_cast<OST_UINT32>(clear.size());
        p.pszOut = reinterpret_cast<OST_UINT8 *>(body + sizeof(prefix) - 1);
        p.pulOutLen = &outLen;
        p.pcKey = apply->ucSecurityCode;
        p.ulKeyLen = 16;
        if (size == 0 || VELAPIAesCrcEncrypt(0, &p) != 0) {
            return 0;
        }
        len = static_cast<OST_UINT32>(sizeof(prefix) - 1) + outLen;
        body[len] = '\0';
    } else {
        if (size >= apply->ulRecvSize) {
            return 0;
        }
        std::memcpy(body, data, size);
        len = static_cast<OST_UINT32>(size);
    }
    const OST_INT32 result = RUV_DealwithResponseMessage(h, 0, type, body, len);

    /* The answer records share a union: only the one the type fills is checked. */
    const OST_RSP_GETVERLIST_S &list = ws->pstDevCommand->Rsp.stRspGetVerList;
    if (type == OST_MSGTYPE_UPDATEVERLIST && result == 0 &&
        (list.num < 1 || list.num > TEV_MAX_VERSIONS)) {
        std::abort();
    }
    if (apply->ucSessionId[32] != 0 || apply->pszTextBuff[apply->ulTextSize - 1] != 0) {
        std::abort();
    }
    if (host.LiveAllocations() != live || host.Violations() != 0) {
        std::abort();
    }
    host.ClearLines();
    return 0;
}
