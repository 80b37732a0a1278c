/*
 * The download mirror. One setting per process, like the other library
 * settings: the host makes one call at a time, so nothing here is guarded.
 *
 * A mirror is a tree of packages at the paths the update answers name, kept
 * by a static web server, a caching tier or an FTP server near the devices.
 * It is trusted for nothing: the package it delivers must pass the answer's
 * digest, or the answer's own server is asked (once, as the manager always
 * would), so a stale or broken mirror costs time, never a wrong package.
 */
#include "tev_mirror.h"

#include "tev_base.h"
#include "tev_downclient.h"
#include "tev_download.h"
#include "tev_localfile.h"

namespace {

constexpr OST_UINT32 kHostSize = 129;  /* as the answer's server field */
constexpr OST_UINT32 kPathSize = 257;  /* as the answer's path field */
constexpr OST_UINT32 kPrefixMax = 128; /* leaves room for the answer's path */
constexpr OST_UINT32 kCredSize = 65;   /* as the FTP client's fields */

struct MirrorSetting {
    bool bSet;
    OST_UINT32 ulFlags;
    tevdown::Protocol enType;
    OST_USHORT usPort;
    OST_INT8 szHost[kHostSize];
    OST_INT8 szPrefix[kPrefixMax + 1]; /* "" or "/a/b", no final slash */
    OST_INT8 szUser[kCredSize];
    OST_INT8 szPass[kCredSize];
};

/* Zero-initialised: no mirror until the host sets one. */
MirrorSetting g_stMirror;
/* The remote path of the current download on the mirror. */
OST_INT8 g_szMirrorPath[kPathSize];
/* The package of the last download, for hosts that keep a mirror tree. */
OST_DOWNLOAD_PACKAGE_S g_stLastPackage;
bool g_bHavePackage = false;
OST_UINT32 g_ulLastSource = OST_DOWNSRC_SERVER;
OST_INT32 g_lLastMirrorResult = 0;

OST_INT8 Lower(OST_INT8 c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<OST_INT8>(c - 'A' + 'a') : c;
}

/* Length of the scheme prefix ("http://" and so on) at p, 0 for none. */
OST_UINT32 MatchScheme(const OST_INT8 *p, const OST_INT8 *pszScheme) {
    OST_UINT32 i = 0;
    for (; pszScheme[i] != '\0'; ++i) {
        if (Lower(p[i]) != pszScheme[i]) {
            return 0;
        }
    }
    return i;
}

bool IsHostChar(OST_INT8 c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

/* Bytes a URL may carry at all: printable ASCII without blanks. */
bool IsUrlChar(OST_INT8 c) {
    const auto u = static_cast<OST_UINT8>(c);
    return u > 0x20 && u < 0x7F;
}

/* Copies [pBegin, pEnd) into a field of ulSize bytes; false when it does not fit. */
bool CopySpan(OST_INT8 *pszOut, OST_UINT32 ulSize, const OST_INT8 *pBegin, const OST_INT8 *pEnd) {
    const auto ulLen = static_cast<OST_UINT32>(pEnd - pBegin);
    if (ulLen >= ulSize) {
        return false;
    }
    for (OST_UINT32 i = 0; i < ulLen; ++i) {
        pszOut[i] = pBegin[i];
    }
    pszOut[ulLen] = '\0';
    return true;
}

/* A decimal port 1..65535 in [p, pEnd). */
bool ParsePort(const OST_INT8 *p, const OST_INT8 *pEnd, OST_USHORT *pusPort) {
    OST_UINT32 ulPort = 0;
    if (p == pEnd || pEnd - p > 5) {
        return false;
    }
    for (; p < pEnd; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        ulPort = ulPort * 10 + static_cast<OST_UINT32>(*p - '0');
    }
    if (ulPort == 0 || ulPort > 65535) {
        return false;
    }
    *pusPort = static_cast<OST_USHORT>(ulPort);
    return true;
}

/* The path segments of the prefix: no empty "." or ".." segment, which a
 * server could resolve outside the tree, and nothing a URL ends a path with. */
bool PrefixOk(const OST_INT8 *p, const OST_INT8 *pEnd) {
    const OST_INT8 *pSeg = p;
    for (const OST_INT8 *q = p; q <= pEnd; ++q) {
        if (q == pEnd || *q == '/') {
            const auto ulSeg = q - pSeg;
            if ((ulSeg == 1 && pSeg[0] == '.') ||
                (ulSeg == 2 && pSeg[0] == '.' && pSeg[1] == '.')) {
                return false;
            }
            pSeg = q + 1;
        } else if (*q == '?' || *q == '#' || *q == '\\' || *q == '%') {
            return false;
        }
    }
    return true;
}

bool Parse(const OST_INT8 *pszUrl, MirrorSetting *pst) {
    OST_UINT32 ulSkip = 0;
    if ((ulSkip = MatchScheme(pszUrl, "http://")) != 0) {
        pst->enType = tevdown::Protocol::kHttp;
        pst->usPort = 80;
    } else if ((ulSkip = MatchScheme(pszUrl, "https://")) != 0) {
        pst->enType = tevdown::Protocol::kHttps;
        pst->usPort = 443;
    } else if ((ulSkip = MatchScheme(pszUrl, "ftp://")) != 0) {
        pst->enType = tevdown::Protocol::kFtp;
        pst->usPort = 21;
    } else {
        return false;
    }
    const OST_INT8 *pAuth = pszUrl + ulSkip;
    const OST_INT8 *pEnd = pAuth;
    while (*pEnd != '\0') {
        if (!IsUrlChar(*pEnd)) {
            return false;
        }
        ++pEnd;
    }
    const OST_INT8 *pAuthEnd = pAuth;
    while (pAuthEnd < pEnd && *pAuthEnd != '/') {
        ++pAuthEnd;
    }
    /* Credentials belong to FTP only: the HTTP client sends none. */
    const OST_INT8 *pHost = pAuth;
    for (const OST_INT8 *q = pAuth; q < pAuthEnd; ++q) {
        if (*q == '@') {
            pHost = q + 1;
        }
    }
    if (pHost != pAuth) {
        if (pst->enType != tevdown::Protocol::kFtp) {
            return false;
        }
        const OST_INT8 *pColon = pAuth;
        while (pColon < pHost - 1 && *pColon != ':') {
            ++pColon;
        }
        if (pColon == pAuth || !CopySpan(pst->szUser, kCredSize, pAuth, pColon) ||
            !CopySpan(pst->szPass, kCredSize, pColon < pHost - 1 ? pColon + 1 : pColon,
                      pHost - 1)) {
            return false;
        }
    } else if (pst->enType == tevdown::Protocol::kFtp) {
        static const OST_INT8 kUser[] = "anonymous";
        static const OST_INT8 kPass[] = "anonymous@";
        (void)CopySpan(pst->szUser, kCredSize, kUser, kUser + sizeof(kUser) - 1);
        (void)CopySpan(pst->szPass, kCredSize, kPass, kPass + sizeof(kPass) - 1);
    }
    const OST_INT8 *pHostEnd = pHost;
    while (pHostEnd < pAuthEnd && *pHostEnd != ':') {
        if (!IsHostChar(*pHostEnd)) {
            return false;
        }
        ++pHostEnd;
    }
    if (pHostEnd == pHost || !CopySpan(pst->szHost, kHostSize, pHost, pHostEnd)) {
        return false;
    }
    if (pHostEnd < pAuthEnd && !ParsePort(pHostEnd + 1, pAuthEnd, &pst->usPort)) {
        return false;
    }
    const OST_INT8 *pPrefixEnd = pEnd;
    while (pPrefixEnd > pAuthEnd && pPrefixEnd[-1] == '/') {
        --pPrefixEnd;
    }
    return PrefixOk(pAuthEnd, pPrefixEnd) &&
           CopySpan(pst->szPrefix, sizeof(pst->szPrefix), pAuthEnd, pPrefixEnd);
}

/* The mirror's path of the answer's remote path: PREFIX "/" path. */
bool BuildMirrorPath(const OST_INT8 *pszRemote) {
    while (*pszRemote == '/' || *pszRemote == '\\') {
        ++pszRemote;
    }
    const OST_UINT32 ulPrefix = TevBoundedLen(g_stMirror.szPrefix, sizeof(g_stMirror.szPrefix));
    const OST_UINT32 ulRemote = TevBoundedLen(pszRemote, kPathSize);
    if (ulPrefix + 1 + ulRemote >= kPathSize) {
        return false;
    }
    TevStrCpy(g_szMirrorPath, kPathSize, g_stMirror.szPrefix);
    TevStrCat(g_szMirrorPath, kPathSize, "/");
    TevStrCat(g_szMirrorPath, kPathSize, pszRemote);
    return true;
}

/* An HTTP(S) mirror serves HTTP and HTTPS packages; an FTP mirror every one. */
bool MirrorServes(tevdown::Protocol enAnswer) {
    if (enAnswer == tevdown::Protocol::kFtp) {
        return g_stMirror.enType == tevdown::Protocol::kFtp;
    }
    return enAnswer == tevdown::Protocol::kHttp || enAnswer == tevdown::Protocol::kHttps;
}

void NotePackage(const OST_CMD_DOWN_PARAM_S *pstParam, const OST_UPDATE_FILE_S *pstFile) {
    TevClear(&g_stLastPackage, sizeof(g_stLastPackage));
    TevStrNCpy(g_stLastPackage.szFilePath, sizeof(g_stLastPackage.szFilePath),
               pstParam->pszRemoteFilePath,
               TevBoundedLen(pstParam->pszRemoteFilePath, sizeof(g_stLastPackage.szFilePath) - 1));
    TevStrNCpy(g_stLastPackage.szFileSign, sizeof(g_stLastPackage.szFileSign),
               pstParam->pszRemoteFileSign,
               TevBoundedLen(pstParam->pszRemoteFileSign, sizeof(g_stLastPackage.szFileSign) - 1));
    TevStrNCpy(g_stLastPackage.szServerAddr, sizeof(g_stLastPackage.szServerAddr),
               pstParam->pszServerAddr,
               TevBoundedLen(pstParam->pszServerAddr, sizeof(g_stLastPackage.szServerAddr) - 1));
    TevStrNCpy(g_stLastPackage.szVersion, sizeof(g_stLastPackage.szVersion), pstFile->szSdbVer,
               TevBoundedLen(pstFile->szSdbVer, sizeof(pstFile->szSdbVer) - 1));
    g_stLastPackage.usServerPort = pstParam->usServerPort;
    g_stLastPackage.ucDTPType = pstParam->ucDTPType;
    g_stLastPackage.ullFileSize = pstParam->ulRemoteFileSize;
    g_bHavePackage = true;
}

bool IsPause(OST_INT32 lResult) {
    return lResult == TEV_ERR_HTTPC_PAUSED || lResult == TEV_ERR_FTP_PAUSED;
}

}  // namespace

extern "C" {

OST_INT32 MarvokSetDownloadMirror(const OST_INT8 *pszMirrorUrl, OST_UINT32 ulFlags) {
    if (g_uiTevLibInitFlag != 1) {
        return TEV_ERR_NOT_REGISTERED;
    }
    if (pszMirrorUrl == nullptr || pszMirrorUrl[0] == '\0') {
        TevClear(&g_stMirror, sizeof(g_stMirror));
        return TEV_OK;
    }
    MirrorSetting stNew;
    TevClear(&stNew, sizeof(stNew));
    if (!Parse(pszMirrorUrl, &stNew)) {
        TevClear(&stNew, sizeof(stNew));
        return TevError(0, "MarvokSetDownloadMirror: not a mirror URL.",
                        static_cast<OST_INT32>(TEV_ERR_MIRROR_URL));
    }
    stNew.bSet = true;
    stNew.ulFlags = ulFlags & OST_MIRROR_ONLY;
    TevMemcpy(&g_stMirror, sizeof(g_stMirror), &stNew, sizeof(stNew));
    TevClear(&stNew, sizeof(stNew));
    return TEV_OK;
}

OST_UINT32 MarvokGetDownloadSource(OST_INT32 *plMirrorResult) {
    if (plMirrorResult != nullptr) {
        *plMirrorResult = g_lLastMirrorResult;
    }
    return g_ulLastSource;
}

OST_INT32 MarvokGetDownloadPackage(OST_DOWNLOAD_PACKAGE_S *pstPackage) {
    if (pstPackage == nullptr) {
        return TEV_ERR_NULL_ARG;
    }
    if (!g_bHavePackage) {
        return TEV_ERR_DOWN_NO_NAME;
    }
    TevMemcpy(pstPackage, sizeof(*pstPackage), &g_stLastPackage, sizeof(g_stLastPackage));
    return TEV_OK;
}

void RUV_MirrorForget(void) {
    g_ulLastSource = OST_DOWNSRC_SERVER;
    g_lLastMirrorResult = 0;
    g_bHavePackage = false;
}

bool RUV_MirrorFirstPass(OST_UINT32 ulInfoId, OST_CMD_DOWN_PARAM_S *pstParam,
                         OST_UPDATE_FILE_S *pstFile, OST_INT32 *plResult) {
    g_ulLastSource = OST_DOWNSRC_SERVER;
    g_lLastMirrorResult = 0;
    NotePackage(pstParam, pstFile);
    if (!g_stMirror.bSet || !MirrorServes(tevdown::ProtocolOf(pstParam->ucDTPType))) {
        return false;
    }
    const bool bOnly = (g_stMirror.ulFlags & OST_MIRROR_ONLY) != 0;
    const OST_CMD_DOWN_PARAM_S stAnswer = *pstParam;
    if (!BuildMirrorPath(pstParam->pszRemoteFilePath)) {
        *plResult = TevError(ulInfoId, "RUV_MirrorFirstPass: the mirror's path does not fit.",
                             static_cast<OST_INT32>(TEV_ERR_MIRROR_URL));
        g_lLastMirrorResult = *plResult;
        if (bOnly) {
            RUV_SetDownloadStatus(ulInfoId, pstFile, OST_SERVERERR);
            g_ulLastSource = OST_DOWNSRC_MIRROR;
            return true;
        }
        g_ulLastSource = OST_DOWNSRC_FALLBACK;
        return false;
    }
    pstParam->ucDTPType = static_cast<OST_UINT8>(g_stMirror.enType);
    pstParam->pszServerAddr = g_stMirror.szHost;
    pstParam->usServerPort = g_stMirror.usPort;
    pstParam->pszRemoteFilePath = g_szMirrorPath;
    if (g_stMirror.enType == tevdown::Protocol::kFtp) {
        pstParam->pszUserName = g_stMirror.szUser;
        pstParam->pszUserPass = g_stMirror.szPass;
    }
    TEV_LOG(ulInfoId, OST_PRINT_LOG, "[INFO ] RUV_MirrorFirstPass: from the mirror %s:%u%s.\n",
            g_stMirror.szHost, static_cast<unsigned>(g_stMirror.usPort), g_szMirrorPath);
    g_ulLastSource = OST_DOWNSRC_MIRROR;
    if (bOnly) {
        return false; /* the manager's own passes, all on the mirror */
    }

    tevdown::AttemptBudget stBudget;
    stBudget.lLeft = TEV_MIRROR_MAX_ATTEMPTS;
    OST_INT32 lResult = tevdown::RunClient(*RUV_DownStepsFor(pstParam->ucDTPType), ulInfoId,
                                           pstParam, pstFile, &stBudget);
    if (lResult == TEV_OK) {
        lResult = RUV_CheckDownloadedFile(ulInfoId, pstParam, pstFile);
    }
    if (lResult == TEV_OK || IsPause(lResult)) {
        *plResult = lResult;
        return true;
    }
    /* A partial file of the true package stays: the answer's server resumes it,
     * and a wrong one is caught by the manager's own digest check. */
    *pstParam = stAnswer;
    g_ulLastSource = OST_DOWNSRC_FALLBACK;
    g_lLastMirrorResult = lResult;
    TEV_LOG(ulInfoId, OST_PRINT_LOG,
            "[INFO ] RUV_MirrorFirstPass: the mirror failed (0x%X), falling back to %s:%u.\n",
            static_cast<unsigned>(lResult), pstParam->pszServerAddr,
            static_cast<unsigned>(pstParam->usServerPort));
    return false;
}

}  // extern "C"
