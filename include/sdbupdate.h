/*
 * libsdbupdate: client of the online signature-database update service.
 *
 * The library never calls the operating system itself. The host registers a
 * table of callbacks once per process (MarvokAdaptReg) and every part of the
 * library reaches memory, time, files, sockets, strings, name resolution and
 * logging through it.
 *
 * Calling order: MarvokAdaptReg once, first; only the digest settings
 * (MarvokRegisterMd5CheckRelesaeCpuFunc, MarvokMd5CheckDelayPerFileSize)
 * may come earlier. Until registration succeeds, whatever needs the table
 * returns 0x20001 and logs nothing (there is nothing to log with).
 *
 * Not reentrant: the callback table, counters, crypto environment and key
 * buffers are process-wide and unguarded. One call at a time per process.
 *
 * Records crossing this boundary are binding byte for byte on x86-64 Linux;
 * sizes and offsets are pinned at the end of this header.
 */
#ifndef SDBUPDATE_H
#define SDBUPDATE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define OST_PRINTF_LIKE(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define OST_PRINTF_LIKE(fmt, first)
#endif

/* ---- Scalar types ------------------------------------------------------ */

typedef uint8_t OST_BOOL;
typedef uint8_t OST_UINT8;
typedef char OST_INT8;
typedef uint16_t OST_USHORT;
typedef uint16_t OST_UINT16;
typedef uint32_t OST_UINT32;
typedef int32_t OST_INT32;
typedef uint32_t OST_SIZE_T;
typedef int64_t OST_LONG;
typedef uint64_t OST_ULONG;
typedef uint64_t OST_UINT64;
typedef int64_t OST_TIME_T;  /* seconds */
typedef uint64_t OST_HANDLE; /* address of a workspace record */
typedef uint64_t OST_HSSL;   /* secure-socket handle */
typedef uint64_t OST_SOCKET;
typedef double OST_DOUBLE;
typedef void OST_VOID;
typedef void OST_FILE; /* opaque stream supplied by the host */
typedef OST_INT8 OST_VERSION[32];
typedef OST_INT8 OST_FILENAME[64];

#ifndef OST_TRUE
#define OST_TRUE 1
#define OST_FALSE 0
#endif

/* ---- Print levels (a bit set) ------------------------------------------ */

typedef enum enumOfTevPrintLevel {
    OST_PRINT_NONE = 0,
    OST_PRINT_LOG = 1,        /* "[INFO ] " progress and results */
    OST_PRINT_DEBUG = 2,      /* "[ERROR] " lines */
    OST_PRINT_TRACE = 4,      /* "[TRACE] " entry and exit traces */
    OST_PRINT_FUNC_TRACE = 8, /* crypto information lines */
    OST_PRINT_ALL = 15
} OST_PRINT_LEVEL_E;

/* ---- Update status, reported through BaseFunc_SendProgress -------------- */

typedef enum enumOfTevUpdateStatus {
    OST_FIRST_STATUS = 0,  /* no result code from the server */
    OST_NOAUTH = 1,        /* server result 401 */
    OST_AUTHGONE = 2,      /* server result 410 */
    OST_NOUPDATE = 3,      /* server result 420 */
    OST_NEEDUPDATE = 4,    /* server result 200; a download follows */
    OST_SERVERERR = 5,     /* any other server result, or download not set up */
    OST_READYOK = 6,       /* download ready to start */
    OST_DOWNING = 7,       /* download running */
    OST_TIMEOUT = 8,       /* download timed out */
    OST_DISCONN = 9,       /* connection lost */
    OST_PAUSE = 10,        /* paused on the host's request */
    OST_NEEDRESUME = 11,   /* partial file found, download resumes */
    OST_ALREADYDONE = 12,  /* the local file is already complete */
    OST_FINISH = 13,       /* download complete */
    OST_CRLOCFILEFAL = 14, /* downloaded file failed its MD5 check, deleted */
    OST_SYSTEMERR = 254,   /* local failure while checking the file */
    OST_LAST_STATUS = 255
} OST_UPDATE_STATUS_E;

/* ---- Addresses and start-up records ------------------------------------- */

/* An IPv4 address after name resolution. */
typedef struct tagOST_CONN_ADDR_S {
    OST_USHORT usPort;        /* host byte order */
    OST_UINT8 szIpAdress[33]; /* dotted decimal */
} OST_CONN_ADDR_S;

typedef struct tagOST_SERVER_PARAM_S {
    OST_UINT8 szRemoteAddr[128]; /* update server host name or dotted address */
    OST_USHORT usRemotePort;     /* not 0 */
    OST_UINT8 szLocalAddr[128];  /* local address to bind to */
    OST_USHORT usLocalPort;      /* not used */
    OST_UINT8 ucBindType;        /* bit 0: bind every connection to szLocalAddr */
    OST_USHORT usVrfIndex;       /* handed to every connect */
    OST_UINT8 ucReserve[1];
} OST_SERVER_PARAM_S;

typedef struct tagOST_PROXY_PARAM_S {
    OST_INT8 szProxyAddr[128];
    OST_USHORT usProxyPort;
    OST_INT8 szProxyUser[64]; /* may be empty */
    OST_INT8 szProxyPwd[64];  /* may be empty */
    OST_INT8 type;            /* 0 none, 1 HTTP CONNECT, 2 SOCKS5 */
} OST_PROXY_PARAM_S;

typedef struct tagOST_PRODUCT_PARAM_S {
    OST_INT8 szPrdName[64];
    OST_INT8 szPrdVer[32];
    OST_INT8 szDevEsn[2048]; /* 1 to 2048 characters */
    OST_UINT32 ulReserve;
} OST_PRODUCT_PARAM_S;

/* ---- Host callback table ------------------------------------------------ */
/*
 * The library reaches the platform only through these members. Registration
 * refuses a table with a null member in any group (memory, socket, file,
 * timer, input/output, string, library control). The secure-socket members
 * are optional: only HTTPS downloads need them, so a host without TLS may
 * leave all four null. Copies and fills take (destination, destination size, source or
 * value, count), as the ISO C11 Annex K functions do. Unless a line says
 * otherwise, buffers passed in stay the library's and are only used during
 * the call.
 */

/* memory */
/* A block of ulSize bytes, null on failure; released with BaseFunc_Free. */
typedef OST_VOID *(*pTevBaseFunc_Malloc)(OST_UINT32 ulSize);
/* Releases a block from BaseFunc_Malloc; blocks that held secrets arrive zeroed. */
typedef OST_VOID (*pTevBaseFunc_Free)(OST_VOID *pBlock);
/* Fills ulCount bytes with lValue; refuses ulCount > ulDestSize (memset_s). */
typedef OST_VOID *(*pTevBaseFunc_Memset)(OST_VOID *pDest, OST_UINT32 ulDestSize, OST_INT32 lValue,
                                         OST_UINT32 ulCount);
/* 0 when the ulCount bytes are equal. */
typedef OST_INT32 (*pTevBaseFunc_Memcmp)(const OST_VOID *pA, const OST_VOID *pB,
                                         OST_UINT32 ulCount);
/* Copies ulCount bytes; refuses a copy larger than ulDestSize (memcpy_s). */
typedef OST_VOID *(*pTevBaseFunc_Memcpy)(OST_VOID *pDest, OST_UINT32 ulDestSize,
                                         const OST_VOID *pSrc, OST_UINT32 ulCount);
/* As BaseFunc_Memcpy for overlapping areas; 0 on success (memmove_s). */
typedef OST_INT32 (*pTevBaseFunc_Memmove)(OST_VOID *pDest, OST_UINT32 ulDestSize,
                                          const OST_VOID *pSrc, OST_UINT32 ulCount);
/* input/output */
/* Console output; the result is not examined. */
typedef OST_INT32 (*pTevBaseFunc_Printf)(const OST_INT8 *pszFormat, ...) OST_PRINTF_LIKE(1, 2);
/* Terminated text within ulDestSize; negative on failure (sprintf_s). */
typedef OST_INT32 (*pTevBaseFunc_Sprintf)(OST_INT8 *pszDest, OST_UINT32 ulDestSize,
                                          const OST_INT8 *pszFormat, ...) OST_PRINTF_LIKE(3, 4);
/* Number of converted fields; %s, %c and %[ take a size after the pointer (sscanf_s). */
typedef OST_INT32 (*pTevBaseFunc_Sscanf)(const OST_INT8 *pszText, const OST_INT8 *pszFormat, ...);
/* timer */
/* Seconds since the epoch, also stored in *pTime when pTime is not null. */
typedef OST_TIME_T (*pTevBaseFunc_Time)(OST_TIME_T *pTime);
/* Milliseconds from a steady clock; only differences are used. */
typedef OST_ULONG (*pTevBaseFunc_TmMillSecNow)(OST_VOID);
/* Sleeps ulMilliSeconds. */
typedef OST_VOID (*pTevBaseFunc_TaskDelay)(OST_ULONG ulMilliSeconds);
/* socket */
/* 0 when the socket layer is ready; called when the first workspace opens. */
typedef OST_INT32 (*pTevBaseFunc_SocketStartup)(OST_VOID);
/* Undoes one start-up; called when the last workspace closes. */
typedef OST_VOID (*pTevBaseFunc_SocketCleanup)(OST_VOID);
/* A new TCP socket, negative on failure. */
typedef OST_LONG (*pTevBaseFunc_TcpSocket)(OST_VOID);
/* 0 and a connected socket in *pulSocket (the library closes it with BaseFunc_TcpClose),
 * otherwise an error number; pstLocal, when not null, is the address to bind to. */
typedef OST_INT32 (*pTevBaseFunc_TcpConnect)(OST_CONN_ADDR_S *pstLocal, OST_USHORT usVrfIndex,
                                             OST_CONN_ADDR_S *pstRemote, OST_ULONG *pulSocket);
/* Closes a socket from BaseFunc_TcpConnect; the result is not examined. */
typedef OST_INT32 (*pTevBaseFunc_TcpClose)(OST_ULONG ulSocket);
/* 0 once all ulLen bytes are out; an error number if any could not be sent. */
typedef OST_INT32 (*pTevBaseFunc_TcpSend)(OST_ULONG ulSocket, const OST_VOID *pBuf,
                                          OST_ULONG ulLen);
/* Bytes received (at most ulCap); below 1 for failure, time-out or end of stream. */
typedef OST_INT32 (*pTevBaseFunc_TcpRecv)(OST_ULONG ulSocket, OST_VOID *pBuf, OST_ULONG ulCap);
/* file */
/* A stream opened with an fopen mode ("rb", "wb" or "ab"), null on failure;
 * the library closes it with BaseFunc_FileClose. */
typedef OST_FILE *(*pTevBaseFunc_FileOpen)(const OST_INT8 *pszPath, const OST_INT8 *pszMode);
/* 0 on success; the stream is gone either way. */
typedef OST_LONG (*pTevBaseFunc_FileClose)(OST_FILE *pFile);
/* Bytes read (0 at the end), negative on error. */
typedef OST_LONG (*pTevBaseFunc_FileRead)(OST_VOID *pBuf, OST_SIZE_T ulSize, OST_SIZE_T ulCount,
                                          OST_FILE *pFile);
/* Bytes written, negative on error; fewer than asked counts as a failure. */
typedef OST_LONG (*pTevBaseFunc_FileWrite)(const OST_VOID *pBuf, OST_SIZE_T ulSize,
                                           OST_SIZE_T ulCount, OST_FILE *pFile);
/* 0 on success; lOrigin is SEEK_SET, SEEK_CUR or SEEK_END. */
typedef OST_LONG (*pTevBaseFunc_FileSeek)(OST_FILE *pFile, OST_LONG lOffset, OST_INT32 lOrigin);
/* The position in bytes, negative on error. */
typedef OST_LONG (*pTevBaseFunc_FileTell)(OST_FILE *pFile);
/* Non-zero once a read has reached the end. */
typedef OST_LONG (*pTevBaseFunc_FileEof)(OST_FILE *pFile);
/* 0 when the file was removed. */
typedef OST_LONG (*pTevBaseFunc_FileDelete)(const OST_INT8 *pszPath);
/* The file's size in bytes, negative on error. */
typedef OST_LONG (*pTevBaseFunc_FileLength)(const OST_INT8 *pszPath);
/* TRUE when a file exists at pszPath. */
typedef OST_BOOL (*pTevBaseFunc_FileExist)(const OST_INT8 *pszPath);
/* TRUE when a directory exists at pszPath. */
typedef OST_BOOL (*pTevBaseFunc_DirExist)(const OST_INT8 *pszPath);
/* secure sockets (optional) */
/* 0 and a handle in *phSsl once a secure session runs on the connected socket lSocket,
 * non-zero on any failure (the library then closes the socket itself). */
typedef OST_INT32 (*pTevBaseFunc_SSLConnect)(OST_INT32 lSocket, OST_HSSL *phSsl);
/* Ends the session and releases the handle, once per successful connect; the library
 * closes the socket afterwards. */
typedef OST_VOID (*pTevBaseFunc_SSLClean)(OST_HSSL hSsl);
/* As BaseFunc_TcpSend, over the secure session. */
typedef OST_INT32 (*pTevBaseFunc_SSLSend)(OST_HSSL hSsl, const OST_VOID *pBuf, OST_ULONG ulLen);
/* As BaseFunc_TcpRecv, over the secure session. */
typedef OST_INT32 (*pTevBaseFunc_SSLRecv)(OST_HSSL hSsl, OST_VOID *pBuf, OST_ULONG ulCap);
/* string */
/* Copies pszSrc with its terminator; refuses a text longer than ulDestSize - 1 (strcpy_s). */
typedef OST_INT8 *(*pTevBaseFunc_StrCpy)(OST_INT8 *pszDest, OST_UINT32 ulDestSize,
                                         const OST_INT8 *pszSrc);
/* Copies at most ulCount characters and terminates (strncpy_s). */
typedef OST_INT8 *(*pTevBaseFunc_StrNCpy)(OST_INT8 *pszDest, OST_UINT32 ulDestSize,
                                          const OST_INT8 *pszSrc, OST_UINT32 ulCount);
/* Characters before the terminator. */
typedef OST_UINT32 (*pTevBaseFunc_StrLen)(const OST_INT8 *pszText);
/* Appends pszSrc within ulDestSize (strcat_s). */
typedef OST_INT8 *(*pTevBaseFunc_StrCat)(OST_INT8 *pszDest, OST_UINT32 ulDestSize,
                                         const OST_INT8 *pszSrc);
/* Appends at most ulCount characters of pszSrc within ulDestSize (strncat_s). */
typedef OST_INT8 *(*pTevBaseFunc_StrNCat)(OST_INT8 *pszDest, OST_UINT32 ulDestSize,
                                          const OST_INT8 *pszSrc, OST_UINT32 ulCount);
/* 0 when equal; otherwise the sign of the first difference. */
typedef OST_INT32 (*pTevBaseFunc_StrCmp)(const OST_INT8 *pszA, const OST_INT8 *pszB);
/* 0 when equal ignoring ASCII case. */
typedef OST_INT32 (*pTevBaseFunc_StrICmp)(const OST_INT8 *pszA, const OST_INT8 *pszB);
/* 0 when the first ulCount characters are equal. */
typedef OST_INT32 (*pTevBaseFunc_StrNCmp)(const OST_INT8 *pszA, const OST_INT8 *pszB,
                                          OST_UINT32 ulCount);
/* library control */
/* 0 and the dotted-decimal IPv4 address of pszHost (a name or an address) in pszOut,
 * non-zero when it cannot be resolved. */
typedef OST_INT32 (*pTevBaseFunc_GetIpAddr)(OST_UINT32 ulInfoId, const OST_INT8 *pszHost,
                                            OST_INT8 *pszOut, OST_UINT32 ulOutCap);
/* Records one log line at enLevel; the host filters, and the result is not examined. */
typedef OST_INT32 (*pTevBaseFunc_DebugOut)(OST_UINT32 ulInfoId, OST_PRINT_LEVEL_E enLevel,
                                           const OST_INT8 *pszFormat, ...) OST_PRINTF_LIKE(3, 4);
/* Tells the host a download's status (enumOfTevUpdateStatus), size, position and
 * elapsed seconds. */
typedef OST_VOID (*pTevBaseFunc_SendProgress)(OST_UINT32 ulInfoId, OST_UINT32 ulStatus,
                                              OST_UINT32 ulFileSize, OST_UINT32 ulFilePos,
                                              OST_UINT32 ulTimeSpan);
/* Polled while a download runs; non-zero asks it to stop as paused. */
typedef OST_INT32 (*pTevBaseFunc_PauseCmdSet)(OST_UINT32 ulInfoId);
/* The Base64 text of key block ulBlock (0 to 2) into pszBuf (ulCap bytes);
 * its length, or 0 when there is none. */
typedef OST_UINT32 (*pTevBaseFunc_GetKey)(OST_UINT32 ulBlock, OST_INT8 *pszBuf, OST_UINT32 ulCap);
/* Fills ulCount bytes from a cryptographically secure source; 0 on success. */
typedef OST_UINT32 (*pTevBaseFunc_GetRandNumber)(OST_UINT8 *pBuf, OST_UINT32 ulCount);

typedef struct __TEV_baseCallBack_stru {
    pTevBaseFunc_Malloc BaseFunc_Malloc;               /*  1 memory */
    pTevBaseFunc_Free BaseFunc_Free;                   /*  2 memory */
    pTevBaseFunc_Memset BaseFunc_Memset;               /*  3 memory */
    pTevBaseFunc_Memcmp BaseFunc_Memcmp;               /*  4 memory */
    pTevBaseFunc_Memcpy BaseFunc_Memcpy;               /*  5 memory */
    pTevBaseFunc_Memmove BaseFunc_Memmove;             /*  6 memory */
    pTevBaseFunc_Printf BaseFunc_Printf;               /*  7 input/output */
    pTevBaseFunc_Sprintf BaseFunc_Sprintf;             /*  8 input/output */
    pTevBaseFunc_Sscanf BaseFunc_Sscanf;               /*  9 input/output */
    pTevBaseFunc_Time BaseFunc_Time;                   /* 10 timer */
    pTevBaseFunc_TmMillSecNow BaseFunc_TmMillSecNow;   /* 11 timer */
    pTevBaseFunc_TaskDelay BaseFunc_TaskDelay;         /* 12 timer */
    pTevBaseFunc_SocketStartup BaseFunc_SocketStartup; /* 13 socket */
    pTevBaseFunc_SocketCleanup BaseFunc_SocketCleanup; /* 14 socket */
    pTevBaseFunc_TcpSocket BaseFunc_TcpSocket;         /* 15 socket */
    pTevBaseFunc_TcpConnect BaseFunc_TcpConnect;       /* 16 socket */
    pTevBaseFunc_TcpClose BaseFunc_TcpClose;           /* 17 socket */
    pTevBaseFunc_TcpSend BaseFunc_TcpSend;             /* 18 socket */
    pTevBaseFunc_TcpRecv BaseFunc_TcpRecv;             /* 19 socket */
    pTevBaseFunc_FileOpen BaseFunc_FileOpen;           /* 20 file */
    pTevBaseFunc_FileClose BaseFunc_FileClose;         /* 21 file */
    pTevBaseFunc_FileRead BaseFunc_FileRead;           /* 22 file */
    pTevBaseFunc_FileWrite BaseFunc_FileWrite;         /* 23 file */
    pTevBaseFunc_FileSeek BaseFunc_FileSeek;           /* 24 file */
    pTevBaseFunc_FileTell BaseFunc_FileTell;           /* 25 file */
    pTevBaseFunc_FileEof BaseFunc_FileEof;             /* 26 file */
    pTevBaseFunc_FileDelete BaseFunc_FileDelete;       /* 27 file */
    pTevBaseFunc_FileLength BaseFunc_FileLength;       /* 28 file */
    pTevBaseFunc_FileExist BaseFunc_FileExist;         /* 29 file */
    pTevBaseFunc_DirExist BaseFunc_DirExist;           /* 30 file */
    pTevBaseFunc_SSLConnect BaseFunc_SSLConnect;       /* 31 optional */
    pTevBaseFunc_SSLClean BaseFunc_SSLClean;           /* 32 optional */
    pTevBaseFunc_SSLSend BaseFunc_SSLSend;             /* 33 optional */
    pTevBaseFunc_SSLRecv BaseFunc_SSLRecv;             /* 34 optional */
    pTevBaseFunc_StrCpy BaseFunc_StrCpy;               /* 35 string */
    pTevBaseFunc_StrNCpy BaseFunc_StrNCpy;             /* 36 string */
    pTevBaseFunc_StrLen BaseFunc_StrLen;               /* 37 string */
    pTevBaseFunc_StrCat BaseFunc_StrCat;               /* 38 string */
    pTevBaseFunc_StrNCat BaseFunc_StrNCat;             /* 39 string */
    pTevBaseFunc_StrCmp BaseFunc_StrCmp;               /* 40 string */
    pTevBaseFunc_StrICmp BaseFunc_StrICmp;             /* 41 string */
    pTevBaseFunc_StrNCmp BaseFunc_StrNCmp;             /* 42 string */
    pTevBaseFunc_GetIpAddr BaseFunc_GetIpAddr;         /* 43 library control */
    pTevBaseFunc_DebugOut BaseFunc_DebugOut;           /* 44 library control */
    pTevBaseFunc_SendProgress BaseFunc_SendProgress;   /* 45 library control */
    pTevBaseFunc_PauseCmdSet BaseFunc_PauseCmdSet;     /* 46 library control */
    pTevBaseFunc_GetKey BaseFunc_GetKey;               /* 47 library control */
    pTevBaseFunc_GetRandNumber BaseFunc_GetRandNumber; /* 48 library control */
} OST_BASECALLBACK_S;

/* Called during long file digests to give the processor back. */
typedef OST_VOID (*PF_REGISTER_MD5_RELEASECPU_FUNC)(OST_VOID);
/* Free bytes on the file system holding pszPath (an existing file) into
 * *pulFreeBytes; 0 on success, anything else when unknown. */
typedef OST_INT32 (*PF_REGISTER_FREESPACE_FUNC)(const OST_INT8 *pszPath, OST_UINT64 *pulFreeBytes);

/* Device and inode of the file at pszPath (links followed) into the two
 * outputs; 0 on success, anything else when there is no such file. */
typedef OST_INT32 (*PF_REGISTER_FILEID_FUNC)(const OST_INT8 *pszPath, OST_UINT64 *pulDevice,
                                             OST_UINT64 *pulInode);

/* ---- Registration and settings ----------------------------------------- */

/* 0; 0x10001 for a null table; 0x20010..0x20070 for an incomplete group;
 * 0x20001 when the crypto environment cannot be installed. A second call
 * returns 0 and keeps the first table. */
OST_INT32 MarvokAdaptReg(OST_BASECALLBACK_S *pstSysCallBack);
/* 0, or 1 for a null function. */
OST_INT32 MarvokRegisterMd5CheckRelesaeCpuFunc(PF_REGISTER_MD5_RELEASECPU_FUNC pfFunc);
/* Bytes digested between two calls of the release function; values <= 0 are ignored. */
OST_VOID MarvokMd5CheckDelayPerFileSize(OST_INT32 lSize);
/* 0, or 1 for a null function (the registered one stays). Optional, and kept
 * for the life of the process: with it, a download whose announced length
 * exceeds the free space fails before anything is written; without it, such
 * a download fails at the first write the disk refuses. */
OST_INT32 MarvokRegisterFreeSpaceFunc(PF_REGISTER_FREESPACE_FUNC pfFunc);
/* 0, or 1 for a null function (the registered one stays). Optional, and kept
 * for the life of the process: with it, extraction also refuses an entry
 * whose output file is the archive through another name (a link); without
 * it, only the archive's own name is refused. */
OST_INT32 MarvokRegisterFileIdFunc(PF_REGISTER_FILEID_FUNC pfFunc);
/* How long a download may wait, for every later download of the process
 * (0 keeps a value): one reply header or FTP reply in all (default 60000
 * ms), and the body's least rate, ulMinRate bytes (1024) in every window of
 * ulRateWindowMs (30000); a slower body counts as a lost connection. */
OST_VOID MarvokSetDownloadLimits(OST_UINT32 ulReplyMs, OST_UINT32 ulMinRate,
                                 OST_UINT32 ulRateWindowMs);
/* 0, or 1 for levels above 8. The library never filters: the host does. */
OST_INT32 MarvokPrintControl(OST_PRINT_LEVEL_E level);
OST_VOID MarvokGetPrintLevel(OST_PRINT_LEVEL_E *pPrintLevel);
/* Writes "1.1.3.7" into a buffer of at least 32 bytes. */
OST_INT32 MarvokGetLibVersion(OST_INT8 *szLivVersion);

/* ---- Crypto environment ------------------------------------------------- */

typedef OST_VOID *(*pTevCrypt_Malloc)(OST_UINT32 ulSize);
typedef OST_VOID (*pTevCrypt_Free)(OST_VOID *pBlock);
typedef OST_VOID *(*pTevCrypt_Memset)(OST_VOID *pDest, OST_UINT32 ulDestSize, OST_INT32 lValue,
                                      OST_UINT32 ulCount);
typedef OST_VOID *(*pTevCrypt_Memcpy)(OST_VOID *pDest, OST_UINT32 ulDestSize, const OST_VOID *pSrc,
                                      OST_UINT32 ulCount);
typedef OST_INT32 (*pTevCrypt_Memcmp)(const OST_VOID *pA, const OST_VOID *pB, OST_UINT32 ulCount);
typedef OST_INT32 (*pTevCrypt_DebugOut)(OST_UINT32 ulInfoId, OST_PRINT_LEVEL_E enLevel,
                                        const OST_INT8 *pszFormat, ...) OST_PRINTF_LIKE(3, 4);
typedef OST_UINT32 (*pTevCrypt_GetKey)(OST_UINT32 ulBlock, OST_INT8 *pszBuf, OST_UINT32 ulCap);
typedef OST_UINT32 (*pTevCrypt_GetRandNumber)(OST_UINT8 *pBuf, OST_UINT32 ulCount);

typedef struct tagOST_CRYPT_INIT_S {
    pTevCrypt_Malloc TevCrypt_Malloc;
    pTevCrypt_Free TevCrypt_Free;
    pTevCrypt_Memset TevCrypt_Memset;
    pTevCrypt_Memcpy TevCrypt_Memcpy;
    pTevCrypt_Memcmp TevCrypt_Memcmp;
    pTevCrypt_DebugOut TevCrypt_DebugOut;
    pTevCrypt_GetKey TevCrypt_GetKey;
    pTevCrypt_GetRandNumber TevCrypt_GetRandNumber;
} OST_CRYPT_INIT_S;

/* 0; 1 for a null record or one with a null member (nothing installed). */
OST_INT32 VELAPIBaseEnvInit(OST_CRYPT_INIT_S *pstInit);

/* ---- Crypto interface --------------------------------------------------- */

/* RSA public-key record, also the binary content of a key block: bit count
 * (machine order; little-endian in key blocks), then modulus and exponent as
 * big-endian numbers right-aligned in 256-byte fields. */
#define OST_RSA_MAX_MOD_LEN 256
typedef struct tagOST_RSA_PUBLIC_KEY_S {
    OST_UINT32 ulBits;
    OST_UINT8 pszMod[OST_RSA_MAX_MOD_LEN];
    OST_UINT8 pszExp[OST_RSA_MAX_MOD_LEN];
} OST_RSA_PUBLIC_KEY_S;

/* Argument record of the VELAPI data operations. *pulOutLen carries the
 * capacity of pszOut on entry and the output length on return; nothing is
 * written past that capacity, and a result that does not fit fails. */
typedef struct tagOST_CRYPT_PARAM_S {
    OST_UINT8 *pcIn;
    OST_UINT32 ulInLen;
    OST_UINT8 *pszOut;
    OST_UINT32 *pulOutLen;
    OST_UINT8 *pcKey; /* AES key, or an OST_RSA_PUBLIC_KEY_S image */
    OST_UINT32 ulKeyLen;
} OST_CRYPT_PARAM_S;

typedef enum enumOfTevBlockType {
    OST_KEYTYPE_RSA2048_BLOCK_0 = 0,
    OST_KEYTYPE_RSA2048_BLOCK_1 = 1,
    OST_KEYTYPE_RSA2048_BLOCK_2 = 2,
    OST_KEYTYPE_RSA2048_BLOCK_MAX = 3
} OST_BLOCKTYPE;

typedef enum enumOfTevCertifKeyType {
    OST_KEYTYPE_CERTIF_DEFAULT = 0, /* key block 0 */
    OST_KEYTYPE_CERTIF_RSA2048 = 1, /* the key in pcKey */
    OST_LAST_KEYTYPE_CERTIF = 2
} OST_CERTIF_KEYTYPE_E;

typedef enum enumOfTevCertifKeyTypeEx {
    OST_KEYTYPE_CERTIF_RSA2048_KEY1 = 0, /* key block 1 */
    OST_KEYTYPE_CERTIF_RSA2048_KEY2 = 1, /* key block 2 */
    OST_KEYTYPE_CERTIF_RSA2048_KEY_MAX = 2
} OST_CERTIF_KEYTYPE_EX;

/* RSA results: 0 ok; 1 environment missing or bad argument record; 2 missing
 * or unusable key or length; 4 or 6 bad block; 5 raw operation failed;
 * 7 the random source failed. */
OST_INT32 VELAPIPublicEncrypt(OST_UINT32 ulInfoId, OST_CRYPT_PARAM_S *pstParam,
                              OST_CERTIF_KEYTYPE_E enKeyType);
OST_INT32 VELAPIPublicDecrypt(OST_UINT32 ulInfoId, OST_CRYPT_PARAM_S *pstParam,
                              OST_CERTIF_KEYTYPE_E enKeyType);
OST_INT32 VELAPIPublicEncryptEx(OST_UINT32 ulInfoId, OST_CRYPT_PARAM_S *pstParam,
                                OST_CERTIF_KEYTYPE_EX enKeyType);
OST_INT32 VELAPIPublicDecryptEX(OST_UINT32 ulInfoId, OST_CRYPT_PARAM_S *pstParam,
                                OST_CERTIF_KEYTYPE_EX enKeyType);
/* AES-128-CBC, PKCS#7, zero IV; ciphertext as Base64 text. 0 or 1. */
OST_INT32 VELAPIAesEncrypt(OST_UINT32 ulInfoId, OST_CRYPT_PARAM_S *pstParam);
OST_INT32 VELAPIAesDecrypt(OST_UINT32 ulInfoId, OST_CRYPT_PARAM_S *pstParam);
/* Binary AES-128-CBC followed by the CRC-32 of the ciphertext (least
 * significant byte first) and a zero byte not counted in the length. */
OST_INT32 VELAPIAesCrcEncrypt(OST_UINT32 ulInfoId, OST_CRYPT_PARAM_S *pstParam);
OST_INT32 VELAPIAesCrcDecrypt(OST_UINT32 ulInfoId, OST_CRYPT_PARAM_S *pstParam);
/* Upper-case hexadecimal MD5 of the input into 33 bytes. 0 or 1. */
OST_INT32 VELAPIGetHashResult(OST_UINT32 ulInfoId, OST_UINT8 *pszOut, const OST_UINT8 *pcIn,
                              OST_UINT32 ulInLen);

/* ---- Limits of the answer records ----------------------------------------- */

#define TEV_MAX_SERVERS 16  /* servers in one server list */
#define TEV_MAX_VERSIONS 20 /* versions in one version list */

/* ---- Host records of the query and report operations -------------------- */

typedef struct tagOST_UPDATE_PARAM_S {
    OST_INT8 szLocalPath[128];
    OST_INT8 szSdbCtrlItem[64]; /* sent as sdbName */
    OST_INT8 szSdbVer[32];      /* may be empty */
    OST_INT8 szEngName[64];
    OST_INT8 szEngVer[32];
    OST_UINT32 ulP2sType; /* 0 sends the engine fields empty */
    OST_UINT8 ucDTPType;
    OST_UINT8 ucReserve[3];
} OST_UPDATE_PARAM_S;

typedef struct tagOST_UPDATE_ADDR_S {
    OST_UINT32 ulSdbActIndex;
    OST_INT8 szUserName[64];
    OST_INT8 szPassword[64];
    OST_INT8 szPathIndex[128];
    OST_INT8 szServerAddr[128];
    OST_USHORT usServerPort;
    OST_UINT8 ucProtocolType; /* 1 FTP, 2 HTTP, 3 HTTPS, 255 unrecognised */
    OST_UINT8 ucReserve;
} OST_UPDATE_ADDR_S;

typedef struct tagOST_CHKVER_RESULT_S {
    OST_VERSION szMaSdbVer;
    OST_VERSION szMiSdbVer;
} OST_CHKVER_RESULT_S;

typedef struct tagOST_UPDATE_VERLIST_S {
    OST_INT8 szSdbVerList[TEV_MAX_VERSIONS][32];
    OST_INT32 nVerListNum;
} OST_UPDATE_VERLIST_S;

typedef struct tagOST_URL_QUERY_S {
    OST_INT8 szCollectAddr[128];
    OST_INT8 szCoordinatorAddr[128];
    OST_USHORT usCollectPort;
    OST_USHORT usCoordinatorPort;
} OST_URL_QUERY_S;

typedef struct tagOST_SERVER_NODE_ST {
    OST_INT8 acServerAddr[130];
    OST_USHORT usServerPort;
} OST_SERVER_NODE_ST;

typedef struct tagOST_SERVER_INFO_S {
    OST_SERVER_NODE_ST astServer[TEV_MAX_SERVERS];
} OST_SERVER_INFO_S;

typedef enum enumOfTevRptType {
    OST_RPTTYPE_UPDATE = 0,
    OST_RPTTYPE_ISSUE = 1,
    OST_RPTTYPE_STATION = 2,
    OST_LAST_RPTTYPE = 3
} OST_RPTTYPE_E;

typedef struct tagOST_UPDATE_STATUS_S {
    OST_UINT32 ulSdbActIndex;
    OST_UINT32 ulUpdateResult; /* 0 for success */
    OST_UINT32 ulPackageSize;
    OST_UINT32 ulSpanTime;
} OST_UPDATE_STATUS_S;

typedef struct tagOST_ISSUE_PARAM_S {
    OST_INT8 szIssueTitle[256];
    OST_INT8 szIssueCategory[64];
    OST_INT8 szIssueContent[1024];
    OST_UINT32 ulReserve;
} OST_ISSUE_PARAM_S;

typedef struct tagOST_STATION_PARAM_S {
    OST_INT8 szCountry[64];
    OST_INT8 szState[128];
    OST_INT8 szCity[128];
    OST_INT8 szAddress[1024];
    OST_UINT32 ulReserve;
} OST_STATION_PARAM_S;

/* ---- Workspaces --------------------------------------------------------- */

/* pstProxyParam may be null (no proxy). On failure *phWorkSpace stays 0. */
OST_INT32 MarvokStartupInit(OST_SERVER_PARAM_S *pstServerParam, OST_PROXY_PARAM_S *pstProxyParam,
                            OST_PRODUCT_PARAM_S *pstProductParam, OST_UINT32 ulInfoId,
                            OST_HANDLE *phWorkSpace);
/* Releases the workspace and sets *phWorkSpace to 0; nothing for 0. */
OST_VOID MarvokCleanup(OST_HANDLE *phWorkSpace);

/* ---- Queries: one transaction each; the host's record is filled only on success */

OST_INT32 MarvokGetSdbUpdateInfo(OST_HANDLE hWorkSpace, OST_UPDATE_PARAM_S *pstSdbUpdateParam,
                                 OST_UPDATE_ADDR_S *pstSdbUpdateAddr);
OST_INT32 MarvokCheckVersion(OST_HANDLE hWorkSpace, OST_UPDATE_PARAM_S *pstChkVerParam,
                             OST_CHKVER_RESULT_S *pstChkVerResult);
OST_INT32 MarvokGetSdbVerList(OST_HANDLE hWorkSpace, OST_UPDATE_PARAM_S *pstSdbUpdateParam,
                              OST_UPDATE_VERLIST_S *pstSdbUpdateVerList);
OST_INT32 MarvokGetURLServers(OST_HANDLE hWorkSpace, OST_INT8 *pcSdbCtrlItem,
                              OST_URL_QUERY_S *pstURLServers);
OST_INT32 MarvokGetServers(OST_HANDLE hWorkSpace, OST_INT8 *pcSdbCtrlItem, OST_INT8 *pcServerClass,
                           OST_INT8 *pcSubClass, OST_SERVER_INFO_S *pstServerList);

/* ---- Reports: one postReport transaction each --------------------------- */

OST_INT32 MarvokPostUpdateStatus(OST_HANDLE hWorkSpace, OST_UPDATE_STATUS_S *pstUpdateStatus);
OST_INT32 MarvokPostIssue(OST_HANDLE hWorkSpace, OST_ISSUE_PARAM_S *pstIssueParam);
OST_INT32 MarvokPostDevStation(OST_HANDLE hWorkSpace, OST_STATION_PARAM_S *pstStationParam);

/* ---- Downloads and unpacking -------------------------------------------- */

/* The outcome of a download, filled by the download operations. */
typedef struct tagOST_UPDATE_FILE_S {
    OST_INT8 szSdbVer[32];     /* version of the downloaded package */
    OST_INT8 szFileName[64];   /* lower-cased file name of the package in szLocalPath */
    OST_UINT32 ulDownSize;     /* bytes held locally */
    OST_UINT32 ulDownSpanTime; /* whole seconds spent receiving */
    OST_UINT32 ulUpdateStatus; /* last OST_UPDATE_STATUS_E */
} OST_UPDATE_FILE_S;

/* The newest package into pstSdbUpdateParam->szLocalPath (an existing
 * directory), resumed when a partial file is there, checked against its MD5
 * digest (downloaded once more on a mismatch: 0x100010 after the second),
 * and the outcome reported to the server. downloadSdb and updateSdb
 * requests respectively. */
OST_INT32 MarvokDownloadSdb(OST_HANDLE hWorkSpace, OST_UPDATE_PARAM_S *pstSdbUpdateParam,
                            OST_UPDATE_FILE_S *pstSdbUpdateFile);
OST_INT32 MarvokUpdateSdb(OST_HANDLE hWorkSpace, OST_UPDATE_PARAM_S *pstSdbUpdateParam,
                          OST_UPDATE_FILE_S *pstSdbUpdateFile);

/* A mirror for the packages of every later download of the process:
 * "http://HOST[:PORT][/PREFIX]" or "https://..." serves HTTP and HTTPS
 * packages, "ftp://[USER[:PASS]@]HOST[:PORT][/PREFIX]" (anonymous without a
 * user) every package, each at PREFIX followed by the path the update answer
 * names. The answer's digest, size and file name still apply. A mirror that
 * cannot deliver a package that passes the digest check is left for the
 * answer's own server once, unless ulFlags holds OST_MIRROR_ONLY. Null or ""
 * removes the mirror. 0; 0x20001 before registration; 0x10021 for a text
 * that is no such URL, the setting then unchanged. */
#define OST_MIRROR_ONLY 0x1u
OST_INT32 MarvokSetDownloadMirror(const OST_INT8 *pszMirrorUrl, OST_UINT32 ulFlags);

/* Where the last download's package came from. */
typedef enum enumOfTevDownloadSource {
    OST_DOWNSRC_SERVER = 0,  /* the answer's server; no mirror applied */
    OST_DOWNSRC_MIRROR = 1,  /* the mirror */
    OST_DOWNSRC_FALLBACK = 2 /* the mirror failed, the answer's server was asked */
} OST_DOWNLOAD_SOURCE_E;
/* The source of the last download operation's package (OST_DOWNSRC_SERVER
 * also when it failed before any package was fetched); *plMirrorResult (may
 * be null) receives the mirror's failure code for OST_DOWNSRC_FALLBACK, 0
 * otherwise. */
OST_UINT32 MarvokGetDownloadSource(OST_INT32 *plMirrorResult);

/* The package the last download operation was about, as the update answer named it:
 * what a host that keeps a mirror tree needs to place it. */
typedef struct tagOST_DOWNLOAD_PACKAGE_S {
    OST_INT8 szFilePath[257];   /* path on the answer's download server */
    OST_INT8 szFileSign[33];    /* MD5, 32 hexadecimal characters */
    OST_INT8 szVersion[33];     /* version of the package */
    OST_INT8 szServerAddr[129]; /* the answer's download server */
    OST_USHORT usServerPort;
    OST_UINT8 ucDTPType; /* 1 FTP, 2 HTTP, 3 HTTPS, 255 unrecognised */
    OST_UINT8 ucReserve;
    OST_UINT64 ullFileSize;
} OST_DOWNLOAD_PACKAGE_S;
/* 0 and the record; 0x10001 for a null record; 0x100002 when no download
 * operation got as far as its package. */
OST_INT32 MarvokGetDownloadPackage(OST_DOWNLOAD_PACKAGE_S *pstPackage);

#define OST_UNZIP_MAX_FILES 8
typedef struct tagOST_UNZIP_FILE_S {
    OST_INT8 szLocalPath[128];                       /* holds the archive, receives the files */
    OST_INT8 szFileIn[64];                           /* archive file name inside szLocalPath */
    OST_INT8 szFileListOut[OST_UNZIP_MAX_FILES][64]; /* out: names written, archive order */
    OST_UINT32 ulFileListLen; /* out: entries extracted; set only on success */
} OST_UNZIP_FILE_S;

/* Unpacks szLocalPath/szFileIn into szLocalPath itself: every entry becomes
 * a plain file there, whatever directory part its name carries. 0, or
 * 0x30xxxx (0x30FF33 a write failed or an entry would not fit, 0x30FF35
 * more than eight entries, 0x30FF36 not a ZIP archive, 0x30FF39 a method
 * other than stored or deflated, 0x30FF3A an entry over the archive itself,
 * 0x30FF3B two entries whose names land on one file (nothing is written),
 * 0x30FF97 an entry whose bytes differ from its header in size or CRC,
 * 0x30FF99 a directory entry or an unusable name, 0x300000 OR the reader's
 * code for another damage). A failed entry's file is removed. Needs no
 * workspace. */
OST_INT32 MarvokUnzipFile(OST_UINT32 ulInfoId, OST_UNZIP_FILE_S *pstUnzipFile);

#ifdef __cplusplus
}
#endif

/* ---- Pinned layouts (x86-64 Linux) -------------------------------------- */
#if defined(__cplusplus)
#define SDB_STATIC_ASSERT static_assert
#else
#define SDB_STATIC_ASSERT _Static_assert
#endif
#include <stddef.h>
SDB_STATIC_ASSERT(sizeof(OST_CONN_ADDR_S) == 36, "OST_CONN_ADDR_S layout");
SDB_STATIC_ASSERT(offsetof(OST_CONN_ADDR_S, szIpAdress) == 2, "OST_CONN_ADDR_S address");
SDB_STATIC_ASSERT(sizeof(OST_SERVER_PARAM_S) == 266, "OST_SERVER_PARAM_S layout");
SDB_STATIC_ASSERT(offsetof(OST_SERVER_PARAM_S, szLocalAddr) == 130, "server local address");
SDB_STATIC_ASSERT(offsetof(OST_SERVER_PARAM_S, ucBindType) == 260, "server bind type");
SDB_STATIC_ASSERT(offsetof(OST_SERVER_PARAM_S, usVrfIndex) == 262, "server VRF index");
SDB_STATIC_ASSERT(sizeof(OST_PROXY_PARAM_S) == 260, "OST_PROXY_PARAM_S layout");
SDB_STATIC_ASSERT(offsetof(OST_PROXY_PARAM_S, szProxyUser) == 130, "proxy user");
SDB_STATIC_ASSERT(offsetof(OST_PROXY_PARAM_S, szProxyPwd) == 194, "proxy password");
SDB_STATIC_ASSERT(offsetof(OST_PROXY_PARAM_S, type) == 258, "proxy type");
SDB_STATIC_ASSERT(sizeof(OST_PRODUCT_PARAM_S) == 2148, "OST_PRODUCT_PARAM_S layout");
SDB_STATIC_ASSERT(offsetof(OST_PRODUCT_PARAM_S, szDevEsn) == 96, "product serial number");
SDB_STATIC_ASSERT(offsetof(OST_PRODUCT_PARAM_S, ulReserve) == 2144, "product reserve");
SDB_STATIC_ASSERT(sizeof(OST_BASECALLBACK_S) == 48 * sizeof(void *), "callback table layout");
SDB_STATIC_ASSERT(offsetof(OST_BASECALLBACK_S, BaseFunc_SSLConnect) == 30 * sizeof(void *),
                  "secure-socket members");
SDB_STATIC_ASSERT(offsetof(OST_BASECALLBACK_S, BaseFunc_GetRandNumber) == 47 * sizeof(void *),
                  "last callback");
SDB_STATIC_ASSERT(sizeof(OST_CRYPT_INIT_S) == 8 * sizeof(void *), "crypto environment layout");
SDB_STATIC_ASSERT(sizeof(OST_RSA_PUBLIC_KEY_S) == 516, "public-key record layout");
SDB_STATIC_ASSERT(offsetof(OST_RSA_PUBLIC_KEY_S, pszExp) == 260, "public exponent");
SDB_STATIC_ASSERT(sizeof(OST_CRYPT_PARAM_S) == 48, "OST_CRYPT_PARAM_S layout");
SDB_STATIC_ASSERT(offsetof(OST_CRYPT_PARAM_S, pcKey) == 32, "crypto key pointer");
SDB_STATIC_ASSERT(sizeof(OST_UPDATE_PARAM_S) == 328, "OST_UPDATE_PARAM_S layout");
SDB_STATIC_ASSERT(sizeof(OST_UPDATE_ADDR_S) == 392, "OST_UPDATE_ADDR_S layout");
SDB_STATIC_ASSERT(offsetof(OST_UPDATE_ADDR_S, usServerPort) == 388, "update address port");
SDB_STATIC_ASSERT(sizeof(OST_UPDATE_VERLIST_S) == 644, "OST_UPDATE_VERLIST_S layout");
SDB_STATIC_ASSERT(sizeof(OST_URL_QUERY_S) == 260, "OST_URL_QUERY_S layout");
SDB_STATIC_ASSERT(sizeof(OST_SERVER_NODE_ST) == 132, "OST_SERVER_NODE_ST layout");
SDB_STATIC_ASSERT(sizeof(OST_ISSUE_PARAM_S) == 1348, "OST_ISSUE_PARAM_S layout");
SDB_STATIC_ASSERT(sizeof(OST_STATION_PARAM_S) == 1348, "OST_STATION_PARAM_S layout");
SDB_STATIC_ASSERT(sizeof(OST_UPDATE_FILE_S) == 108, "OST_UPDATE_FILE_S layout");
SDB_STATIC_ASSERT(offsetof(OST_UPDATE_FILE_S, ulDownSize) == 96, "update file size");
SDB_STATIC_ASSERT(offsetof(OST_DOWNLOAD_PACKAGE_S, usServerPort) == 452, "package port");
SDB_STATIC_ASSERT(sizeof(OST_DOWNLOAD_PACKAGE_S) == 464, "OST_DOWNLOAD_PACKAGE_S layout");
SDB_STATIC_ASSERT(sizeof(OST_UNZIP_FILE_S) == 708, "OST_UNZIP_FILE_S layout");
SDB_STATIC_ASSERT(offsetof(OST_UNZIP_FILE_S, szFileListOut) == 192, "unzip file list");
SDB_STATIC_ASSERT(offsetof(OST_UNZIP_FILE_S, ulFileListLen) == 704, "unzip list length");
#undef SDB_STATIC_ASSERT

#endif
