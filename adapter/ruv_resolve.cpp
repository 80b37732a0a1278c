// Name resolution for the update client: host names to dotted IPv4 text.
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <string.h>

#include "adapter_internal.h"
#include "tessel.h"

extern "C" {

// Turns a host name into dotted IPv4 text in the caller's buffer, returning 0 on success and 1 on
// failure. A name that is already an IPv4 address is copied unchanged; any other goes through
// getaddrinfo, and the first result is used. Both successful paths record the name for the calling
// thread, and __RUV_SSLConnect later checks the certificate against it, so resolve on the same
// thread before the handshake.
OST_INT32 MarvokGetIpCallback(OST_UINT32 ulInfoId, const OST_INT8 *pszName, OST_INT8 *pszOut,
                              OST_UINT32 ulOutCap) {
    if (pszName == nullptr || pszOut == nullptr || ulOutCap == 0) {
        return 1;
    }
    // A failed lookup thus leaves an empty string, not stale text.
    memset(pszOut, 0, ulOutCap);

    struct in_addr addr;
    if (inet_pton(AF_INET, pszName, &addr) == 1) {
        if (strcpy_s(pszOut, ulOutCap, pszName) != 0) {
            return 1;
        }
        ruv::RememberServerName(pszName);
        return 0;
    }

    // getaddrinfo is reentrant, unlike the classic resolver with its shared
    // result area.
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from repeating each address per type.
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *result = nullptr;
    const int rc = getaddrinfo(pszName, nullptr, &hints, &result);
    if (rc != 0) {
        // The resolver's own code (negative) unless the system call failed.
        const int err = rc == EAI_SYSTEM ? errno : rc;
        ruv::NoteUnresolved(pszName, rc);
        MarvokDebugCallback(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s, ErrorNo=%d\n",
                            "MarvokGetIpCallback: gethostbyname() ERROR!", err);
        return 1;
    }
    if (result == nullptr || result->ai_addr == nullptr) {
        MarvokDebugCallback(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s\n",
                            "MarvokGetIpCallback: pstHp->h_addr_list is NULL!");
        if (result != nullptr) {
            freeaddrinfo(result);
        }
        return 1;
    }
    char text[INET_ADDRSTRLEN];
    const auto *sin = reinterpret_cast<const struct sockaddr_in *>(result->ai_addr);
    const bool converted = inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text)) != nullptr;
    // sin points into this list, so it is freed only after the conversion.
    freeaddrinfo(result);
    if (!converted) {
        MarvokDebugCallback(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s\n",
                            "MarvokGetIpCallback: inet_ntoa error, IpString is NULL!");
        return 1;
    }
    if (strcpy_s(pszOut, ulOutCap, text) != 0) {
        return 1;
    }
    // Keeps the name asked for, not the resolved address, since certificates are matched by name.
    ruv::RememberServerName(pszName);
    MarvokDebugCallback(ulInfoId, OST_PRINT_LOG, "[INFO ] %s (%s)\n",
                        "MarvokGetIpCallback: The IpAddr is", pszOut);
    return 0;
}

}  // extern "C"
