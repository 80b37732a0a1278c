/*
 * libsdbupdate, product adapter: the Linux implementation of the host
 * callback table, the public-key texts of the block file and the key-store
 * blocks decrypted through the host's key-management library.
 *
 * Error numbers of the callbacks (RUV_ERRNO, RUV_ERR_*) and the named
 * results of the entry points and the block reader: sdbupdate_errors.h.
 *
 * Log lines go to standard output, one line per MarvokDebugCallback call,
 * filtered by g_TEVCBBPrintLevel.
 */
#ifndef SDBADAPTER_H
#define SDBADAPTER_H

#include "sdbupdate.h"
#include "sdbupdate_errors.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Settings the host may change --------------------------------------- */

/* Adapter print level, a set of OST_PRINT_LEVEL_E bits (initially 15). It
 * filters MarvokDebugCallback; 0 also switches off the date banners. */
extern OST_UINT32 g_TEVCBBPrintLevel;

/* Block file read by DORN_PYXA_Decrypt_ByType. */
#define DORN_BLOCK_PATH_CAPACITY 2048
extern OST_INT8 g_szBlockStoreFileName[DORN_BLOCK_PATH_CAPACITY];

/* ---- Registration -------------------------------------------------------- */

/* Fills every one of the 48 members with the Linux implementation. */
OST_VOID Product_TevCbbBuildTable(OST_BASECALLBACK_S *pstTable);
/* Builds the Linux table and registers it with the file-system queries:
 * 0, or 0xFFFFFFFF when MarvokAdaptReg refuses it. Later calls find the
 * library registered. */
OST_UINT32 Product_TevCbbInit(OST_VOID);

/* ---- Memory, time, strings, randomness ---------------------------------- */

OST_VOID *__RUV_Malloc(OST_UINT32 ulSize); /* null for 0 bytes */
OST_VOID __RUV_Free(OST_VOID *pBlock);     /* ignores null */
OST_INT32 __RUV_Memcmp(const OST_VOID *pA, const OST_VOID *pB, OST_UINT32 ulCount);
OST_TIME_T __RUV_Time(OST_TIME_T *pTime);
OST_ULONG __RUV_TmMillSecNow(OST_VOID); /* wall-clock milliseconds */
OST_VOID __RUV_TaskDelay(OST_ULONG ulMilliSeconds);
OST_UINT32 __RUV_StrLen(const OST_INT8 *pszText);
OST_INT32 __RUV_StrCmp(const OST_INT8 *pszA, const OST_INT8 *pszB);
OST_INT32 __RUV_StrICmp(const OST_INT8 *pszA, const OST_INT8 *pszB); /* ASCII case */
OST_INT32 __RUV_StrNCmp(const OST_INT8 *pszA, const OST_INT8 *pszB, OST_UINT32 ulCount);
/* 0 when ulCount bytes came from the kernel's secure source; 1 otherwise. */
OST_UINT32 __RUV_GetRandNumber(OST_UINT8 *pBuf, OST_UINT32 ulCount);

/* ---- Files (failures print one "[ERROR] " line and give an error number) - */

OST_FILE *__RUV_FileOpen(const OST_INT8 *pszPath, const OST_INT8 *pszMode);
OST_LONG __RUV_FileClose(OST_FILE *pFile);
/* Bytes transferred; a short read at the end of the stream is no error. */
OST_LONG __RUV_FileRead(OST_VOID *pBuf, OST_SIZE_T ulSize, OST_SIZE_T ulCount, OST_FILE *pFile);
OST_LONG __RUV_FileWrite(const OST_VOID *pBuf, OST_SIZE_T ulSize, OST_SIZE_T ulCount,
                         OST_FILE *pFile);
OST_LONG __RUV_FileSeek(OST_FILE *pFile, OST_LONG lOffset, OST_INT32 lOrigin);
OST_LONG __RUV_FileTell(OST_FILE *pFile);
OST_LONG __RUV_FileEof(OST_FILE *pFile);
OST_LONG __RUV_FileDelete(const OST_INT8 *pszPath);
OST_LONG __RUV_FileLength(const OST_INT8 *pszPath);
OST_BOOL __RUV_FileExist(const OST_INT8 *pszPath); /* any kind of file */
OST_BOOL __RUV_DirExist(const OST_INT8 *pszPath);  /* directories only */
/* The file-system queries Product_TevCbbInit registers beside the table:
 * 0 on success, 1 when the path cannot be examined. */
OST_INT32 __RUV_FreeSpace(const OST_INT8 *pszPath, OST_UINT64 *pullFreeBytes);
OST_INT32 __RUV_FileId(const OST_INT8 *pszPath, OST_UINT64 *pullDevice, OST_UINT64 *pullInode);

/* ---- Sockets ------------------------------------------------------------- */

OST_INT32 __RUV_SocketStartup(OST_VOID);
OST_VOID __RUV_SocketCleanup(OST_VOID);
OST_LONG __RUV_TcpSocket(OST_VOID);
/* Three attempts with time limits of 25, 35 and 45 seconds. */
OST_INT32 __RUV_TcpConnect(OST_CONN_ADDR_S *pstLocalAddr, OST_USHORT usVrfIndex,
                           OST_CONN_ADDR_S *pstPeerAddr, OST_ULONG *pulTCPID);
OST_INT32 __RUV_TcpClose(OST_ULONG ulTCPID);
OST_INT32 __RUV_TcpSend(OST_ULONG ulTCPID, const OST_VOID *pBuffer, OST_ULONG ulLen);
/* Waits up to 60 seconds for data, then receives once. Reads below 256
 * bytes are served from a read-ahead of the socket (one receive of what is
 * queued), released by __RUV_TcpClose. */
OST_INT32 __RUV_TcpRecv(OST_ULONG ulTCPID, OST_VOID *pBuffer, OST_ULONG ulLen);
/* TLS 1.2 or newer on a connected socket, the server's certificate checked
 * against the name this thread last resolved through MarvokGetIpCallback
 * (host name with SNI, or IP address). 0 and a handle, non-zero on any
 * failure, with one log line and Product_TevCbbLastTlsError() saying why. */
OST_INT32 __RUV_SSLConnect(OST_INT32 lSocket, OST_HSSL *phSsl);
/* Sends close-notify if the socket takes it, frees the handle; null-safe.
 * The socket itself stays open. */
OST_VOID __RUV_SSLClean(OST_HSSL hSsl);
/* 0 when every byte was sent, an error number otherwise. */
OST_INT32 __RUV_SSLSend(OST_HSSL hSsl, const OST_VOID *pBuf, OST_ULONG ulLen);
/* Bytes received; below 1 on failure, close, or after 60 seconds without
 * data. */
OST_INT32 __RUV_SSLRecv(OST_HSSL hSsl, OST_VOID *pBuf, OST_ULONG ulCap);

/* Trust anchors of the secure connects: a CA file and/or a directory of
 * hashed certificates, in place of the system store. NULL/NULL returns to
 * the default: $SDBUPDATE_CA_FILE when set, otherwise the system store.
 * A setting made here wins over the variable. 0 ok, 1 when a path is too
 * long or cannot be read (nothing changes then). */
OST_INT32 Product_TevCbbSetCaLocation(const OST_INT8 *pszCaFile, const OST_INT8 *pszCaPath);
/* The package mirror of every later download, libUpdate's among them (see
 * MarvokSetDownloadMirror for the URL and OST_MIRROR_ONLY); registers the
 * Linux table first when nothing is registered yet. 0; 0xFFFFFFFF when that
 * registration fails; 0x10021 for a text that is no mirror URL. */
OST_INT32 Product_TevCbbSetMirror(const OST_INT8 *pszMirrorUrl, OST_UINT32 ulFlags);
/* OpenSSL's reason why the last secure connect on this thread failed (for
 * example "hostname mismatch", "certificate has expired"), "" when it
 * succeeded or none was made. */
const OST_INT8 *Product_TevCbbLastTlsError(OST_VOID);
/* The certificate verification result of that connect (OpenSSL's X509_V_*
 * code): 0 unless the server's certificate was refused. */
OST_INT32 Product_TevCbbLastTlsVerifyResult(OST_VOID);

/* Why the last failed TCP connect on this thread failed: the address and
 * port tried and the system's reason, for example "127.0.0.1:9: connection
 * refused" or "192.0.2.7:80: timed out after 105 s"; or a name that did not
 * resolve ("update.example: name not found"). Connects that succeed later
 * leave it as it is; "" while none failed. */
const OST_INT8 *Product_TevCbbLastConnectError(OST_VOID);
/* What a failed connect behind result code ulResult was reaching: "update
 * server", "download server", "FTP data connection", or "proxy" when
 * bProxy says the workspace has one; NULL when ulResult is no connect
 * failure. */
const OST_INT8 *Product_TevCbbConnectTarget(OST_UINT32 ulResult, OST_UINT32 bProxy);

/* ---- Library control ------------------------------------------------------ */

/* 0 and the dotted IPv4 address of pszName in pszOut, 1 on failure. */
OST_INT32 MarvokGetIpCallback(OST_UINT32 ulInfoId, const OST_INT8 *pszName, OST_INT8 *pszOut,
                              OST_UINT32 ulOutCap);
/* Writes the formatted line (at most 255 characters) and a line break when
 * the level masked with g_TEVCBBPrintLevel is exactly one level bit. */
OST_INT32 MarvokDebugCallback(OST_UINT32 ulInfoId, OST_PRINT_LEVEL_E enLevel,
                              const OST_INT8 *pszFormat, ...) OST_PRINTF_LIKE(3, 4);
OST_VOID MarvokSendProgressCallback(OST_UINT32 ulInfoId, OST_UINT32 ulStatus, OST_UINT32 ulFileSize,
                                    OST_UINT32 ulFilePos, OST_UINT32 ulTimeSpan);
OST_INT32 MarvokPauseCmdCallback(OST_UINT32 ulInfoId); /* always 0 */
/* BEGIN banner for a non-zero flag, END banner for 0. */
OST_VOID _RUV_PrintDebugDateAndTime(OST_UINT32 ulFlag);

/* ---- Public-key texts ---------------------------------------------------- */

/* The 688-character Base64 text of key block 0, 1 or 2 from the key line of
 * $SEC_HOME/components/mirel/ddosLibFile/dll/block: 688, 0, or 0xFFFFFFFF
 * (or an error number) on failure. ulCap must be at least 689. */
OST_UINT32 __RUV_GetKey(OST_UINT32 ulBlock, OST_INT8 *pszKey, OST_UINT32 ulCap);
OST_UINT32 cfile_get_path(OST_VOID); /* 0 */

/* ---- Key-store block file -------------------------------------------------- */

#define DORN_BLOCK_COUNT 3
#define DORN_BLOCK_DATA_CAPACITY 2048
#define DORN_BLOCK_FILE_MAX 4096

typedef struct tagDORN_BLOCK_ITEM_S {
    OST_UINT32 ulTextLen; /* T of the Len line */
    OST_INT32 lDataLen;   /* D of the Len line */
    OST_UINT8 aucData[DORN_BLOCK_DATA_CAPACITY];
    OST_UINT32 ulDataLen; /* bytes used in aucData */
} DORN_BLOCK_ITEM_S;

typedef struct tagDORN_BLOCK_SET_S {
    DORN_BLOCK_ITEM_S astText[DORN_BLOCK_COUNT];   /* Base64 texts, T and D */
    DORN_BLOCK_ITEM_S astCipher[DORN_BLOCK_COUNT]; /* decoded, still encrypted */
    DORN_BLOCK_ITEM_S astPlain[DORN_BLOCK_COUNT];  /* decrypted */
} DORN_BLOCK_SET_S;

/* Initialises the host's key-management library: 0, or 1. */
OST_UINT32 cfilePyxaInit(OST_VOID);
/* Decrypts block ulBlock (0, 1, 2) of g_szBlockStoreFileName into pucOut:
 * the number of plaintext bytes, 0 on any failure. */
OST_UINT32 DORN_PYXA_Decrypt_ByType(OST_UINT32 ulBlock, OST_UINT8 *pucOut, OST_UINT32 ulOutCap);
/* Parses and decodes all three blocks: a DORN_FILE_RESULTS number (the log
 * line says more). */
OST_UINT32 DORN_GetCryptBlockFromFile(const OST_INT8 *pszPath, OST_UINT32 ulBlock,
                                      DORN_BLOCK_SET_S *pstSet);
/* Parses block ulIndex at *ppszPos and moves *ppszPos behind it: a
 * DORN_BLOCK_RESULTS number. */
OST_UINT32 DORN_GetCryptBlockFromFileRead(const OST_INT8 **ppszPos, OST_UINT32 ulIndex,
                                          const OST_INT8 *pszPath, DORN_BLOCK_SET_S *pstSet);
/* "Len=T,D\r\n": the position of the CR LF, or null. */
const OST_INT8 *DORN_SplitBlockLen(const OST_INT8 *pszText, OST_UINT32 *pulTextLen,
                                   OST_INT32 *plDataLen);
/* "Block=..." up to two characters before the next END marker, CR and LF
 * dropped: the end of the content, or null. The output is not terminated. */
const OST_INT8 *DORN_SplitBlockContent(const OST_INT8 *pszText, OST_UINT8 *pucOut,
                                       OST_UINT32 ulOutCap, OST_UINT32 *pulOutLen);

/* Standard Base64 with padding. Encode terminates the text and returns its
 * length (pszOut needs 4 * ceil(ulLen / 3) + 1 bytes). Decode returns the
 * byte count; 0 when an argument is null or ulOutCap is 0; 0xFFFFFFFF when
 * the text is not Base64 or would take more than ulOutCap - 1 bytes. */
OST_UINT32 PYXA_Tools_Base64Encode(const OST_UINT8 *pucIn, OST_UINT32 ulLen, OST_INT8 *pszOut);
OST_UINT32 PYXA_Tools_Base64Decode(const OST_INT8 *pszIn, OST_UINT8 *pucOut, OST_UINT32 ulOutCap);

/* 0 when the file exists and opens for reading, 0xFFFFFFFF otherwise. */
OST_UINT32 cfile_IsFileExist(const OST_INT8 *pszPath);
/* Size in bytes (saturated at 0xFFFFFFFF), 0 when unknown. */
OST_UINT32 cfile_get_file_size(const OST_INT8 *pszPath);
OST_VOID cfile_join_pyxa_path(OST_INT8 *pszBuf, OST_UINT32 ulCap, const OST_INT8 *pszBase,
                              const OST_INT8 *pszName);
OST_VOID cfile_join_block_path(OST_INT8 *pszBuf, OST_UINT32 ulCap, const OST_INT8 *pszBase,
                               const OST_INT8 *pszName);

/* ---- The host's one-call entry points --------------------------------------
 * Each registers the adapter's Linux callback table unless a table is
 * registered already, opens a workspace with information id 8, runs one
 * operation, closes the workspace and answers with a TEV_ENTRY_RESULTS
 * number (sdbupdate_errors.h): 0, or which step failed.
 */
/* The newest version into pszVersion[0..63]; for a control item beginning
 * with "IPS" the first-stage (engine) version into pszVersion[64..127]. */
OST_UINT32 libGetVersion(OST_SERVER_PARAM_S *pstServer, OST_PROXY_PARAM_S *pstProxy,
                         OST_PRODUCT_PARAM_S *pstProduct, OST_UPDATE_PARAM_S *pstRequest,
                         OST_INT8 *pszVersion);
/* The newest package into pstRequest->szLocalPath, renamed by
 * libDealProductNameKey. */
OST_UINT32 libUpdate(OST_SERVER_PARAM_S *pstServer, OST_PROXY_PARAM_S *pstProxy,
                     OST_PRODUCT_PARAM_S *pstProduct, OST_UPDATE_PARAM_S *pstRequest);
/* Renames szLocalPath/name to the name with the part before its first full
 * stop in capitals: 0 when renamed or for a null name, non-zero otherwise. */
OST_UINT32 libDealProductNameKey(OST_UPDATE_PARAM_S *pstRequest, OST_INT8 *pszFileName);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus)
#define SDBADAPTER_STATIC_ASSERT static_assert
#else
#define SDBADAPTER_STATIC_ASSERT _Static_assert
#endif
SDBADAPTER_STATIC_ASSERT(sizeof(DORN_BLOCK_ITEM_S) == 2060, "DORN_BLOCK_ITEM_S layout");
SDBADAPTER_STATIC_ASSERT(offsetof(DORN_BLOCK_ITEM_S, aucData) == 8, "block item data");
SDBADAPTER_STATIC_ASSERT(offsetof(DORN_BLOCK_ITEM_S, ulDataLen) == 2056, "block item length");
SDBADAPTER_STATIC_ASSERT(sizeof(DORN_BLOCK_SET_S) == 9 * 2060, "DORN_BLOCK_SET_S layout");
#undef SDBADAPTER_STATIC_ASSERT

#endif
