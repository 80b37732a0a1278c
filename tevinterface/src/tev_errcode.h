/*
 * Result codes of libsdbupdate: the one list. Every operation returns 0 for
 * success or one code below; nothing returns a code that is not named here.
 *
 * A family is a range of values. Most codes are exact; a composed code is a
 * base ORed with the low 16 bits of another number (a peer's status, the
 * archive reader's code, the connect code of the shared network layer), and
 * says which number in its comment.
 *
 * The lists are X-macros, so the compile-time checks below and the
 * command-line tool's cause test walk the same entries:
 *   F(family, base, last, composed)  composed: base | low 16 bits is a code
 *   X(family, name, value)           one exact code
 *   C(family, name, value)           value | low 16 bits of the number named
 *   A(family, name, value, same)     an exact code that shares its value with
 *                                    the code `same`, for the reason given
 */
#ifndef TEV_ERRCODE_H
#define TEV_ERRCODE_H

#include "sdbupdate.h"

// clang-format off
#define TEV_ERR_FAMILIES(F) \
    F(GENERAL,  0x000001, 0x00FFFF, 0) /* a refused setting or request field */ \
    F(ARG,      0x010000, 0x01FFFF, 0) /* rejected arguments and parameters */ \
    F(ENV,      0x020000, 0x02FFFF, 0) /* registration, environment, file digest check */ \
    F(NET,      0x030000, 0x03FFFF, 0) /* resolution, connection, proxy handshake, transfer */ \
    F(COMPOSE,  0x040000, 0x04FFFF, 0) /* request composition */ \
    F(DEAL,     0x050000, 0x05FFFF, 0) /* response handling */ \
    F(SERVER,   0x060000, 0x06FFFF, 1) /* | the server's resCode */ \
    F(HTTP,     0x070000, 0x07FFFF, 1) /* | the update server's HTTP status */ \
    F(DOWNLOAD, 0x100000, 0x10FFFF, 0) /* download manager */ \
    F(FTP,      0x110000, 0x15FFFF, 0) /* FTP download client */ \
    F(HTTPC,    0x210000, 0x25FFFF, 0) /* HTTP download client */ \
    F(UNZIP,    0x300000, 0x30FFFF, 1) /* extraction; | the archive reader's code */

#define TEV_ERR_CODES(X, C, A) \
    X(GENERAL,  TEV_ERR_REFUSED,              0x000001) /* a setting or request field refused */ \
    \
    X(ARG,      TEV_ERR_NULL_ARG,             0x010001) /* a required argument or record null */ \
    X(ARG,      TEV_ERR_NULL_HANDLE,          0x010002) /* null workspace handle */ \
    X(ARG,      TEV_ERR_SERVER_ADDR_EMPTY,    0x010003) \
    X(ARG,      TEV_ERR_SERVER_PORT_ZERO,     0x010004) \
    X(ARG,      TEV_ERR_LOCAL_ADDR_EMPTY,     0x010005) /* binding asked for, no address */ \
    X(ARG,      TEV_ERR_PROXY_TYPE,           0x010007) /* neither HTTP CONNECT nor SOCKS5 */ \
    X(ARG,      TEV_ERR_PROXY_ADDR_EMPTY,     0x010008) \
    X(ARG,      TEV_ERR_PROXY_PORT_ZERO,      0x010009) \
    X(ARG,      TEV_ERR_PRODUCT_NAME,         0x01000A) /* empty, forbidden character, too long */ \
    X(ARG,      TEV_ERR_PRODUCT_VERSION,      0x01000B) /* the same for the version */ \
    X(ARG,      TEV_ERR_SERIAL_NUMBER,        0x01000C) /* empty or too long */ \
    X(ARG,      TEV_ERR_REQUEST_FIELD,        0x01000D) /* control item or server class */ \
    X(ARG,      TEV_ERR_REQUEST_VERSION,      0x01000E) /* the installed version */ \
    X(ARG,      TEV_ERR_ENGINE_NAME,          0x01000F) \
    X(ARG,      TEV_ERR_ENGINE_VERSION,       0x010010) \
    X(ARG,      TEV_ERR_ISSUE_TITLE,          0x010011) \
    X(ARG,      TEV_ERR_ISSUE_CATEGORY,       0x010012) \
    X(ARG,      TEV_ERR_ISSUE_CONTENT,        0x010013) \
    X(ARG,      TEV_ERR_STATION_COUNTRY,      0x010016) \
    X(ARG,      TEV_ERR_STATION_STATE,        0x010017) \
    X(ARG,      TEV_ERR_STATION_CITY,         0x010018) \
    X(ARG,      TEV_ERR_STATION_ADDRESS,      0x010019) \
    X(ARG,      TEV_ERR_LOCALPATH_LEN,        0x01001A) /* empty, or 128 characters or more */ \
    X(ARG,      TEV_ERR_LOCALPATH_NODIR,      0x010020) /* the directory does not exist */ \
    \
    X(ENV,      TEV_ERR_NOT_REGISTERED,       0x020001) /* or the crypto environment failed */ \
    X(ENV,      TEV_ERR_REG_FILE,             0x020010) /* the table lacks a file function */ \
    X(ENV,      TEV_ERR_REG_MEM,              0x020020) /* ... a memory function */ \
    X(ENV,      TEV_ERR_REG_TIMER,            0x020030) /* ... a timer function */ \
    X(ENV,      TEV_ERR_REG_SOCKET,           0x020040) /* ... a socket function */ \
    X(ENV,      TEV_ERR_REG_IO,               0x020050) /* ... an input/output function */ \
    X(ENV,      TEV_ERR_REG_STR,              0x020060) /* ... a string function */ \
    X(ENV,      TEV_ERR_REG_LIBCTRL,          0x020070) /* ... a library-control function */ \
    X(ENV,      TEV_ERR_DIGEST_OPEN,          0x020100) /* file to check cannot be opened */ \
    X(ENV,      TEV_ERR_DIGEST_READ,          0x020103) /* reading the file to check failed */ \
    X(ENV,      TEV_ERR_WORKSPACE_ALLOC,      0x020110) \
    X(ENV,      TEV_ERR_SOCKET_START,         0x020120) /* the host's sockets did not start */ \
    \
    X(NET,      TEV_ERR_SERVER_RESOLVE,       0x030001) /* server or local bind address */ \
    X(NET,      TEV_ERR_PROXY_RESOLVE,        0x030002) \
    X(NET,      TEV_ERR_CONNECT,              0x031000) /* to the server or the proxy */ \
    X(NET,      TEV_ERR_PROXY_HANDSHAKE,      0x031800) /* the proxy refused the tunnel */ \
    X(NET,      TEV_ERR_PROXY_NO_ANSWER,      0x031801) /* the proxy did not answer in time */ \
    X(NET,      TEV_ERR_PROXY_MALFORMED,      0x031802) /* the proxy's answer is malformed */ \
    X(NET,      TEV_ERR_SEND,                 0x032000) \
    X(NET,      TEV_ERR_RECV,                 0x033000) /* engine and header reader alike */ \
    \
    X(COMPOSE,  TEV_ERR_COMPOSE_ARGS,         0x040001) /* null buffers, or a message too long */ \
    X(COMPOSE,  TEV_ERR_COMPOSE_MSG_TYPE,     0x040010) /* no composer for the message type */ \
    X(COMPOSE,  TEV_ERR_SEC_REQUEST_TOO_LONG, 0x040020) /* beyond one RSA block */ \
    X(COMPOSE,  TEV_ERR_BIZ_REQUEST_TOO_LONG, 0x040021) \
    X(COMPOSE,  TEV_ERR_SEC_ENCRYPT,          0x040022) /* RSA with the server's key failed */ \
    X(COMPOSE,  TEV_ERR_BIZ_ENCRYPT,          0x040023) /* AES with the session key failed */ \
    \
    X(DEAL,     TEV_ERR_ANSWER_MISSING,       0x050001) /* no answer text */ \
    X(DEAL,     TEV_ERR_ANSWER_VERSION,       0x050002) /* no version field */ \
    X(DEAL,     TEV_ERR_ANSWER_RESCODE,       0x050003) /* no resCode field */ \
    X(DEAL,     TEV_ERR_ANSWER_SESSION_ID,    0x050004) /* jsessionid missing or too long */ \
    /* Also the composer's when no security code can be made: both mean the \
     * security channel has no code to agree on. */ \
    X(DEAL,     TEV_ERR_SECURITY_CODE,        0x050005) /* missing, or not the one sent */ \
    X(DEAL,     TEV_ERR_ANSWER_MAJOR_VER,     0x050006) \
    X(DEAL,     TEV_ERR_ANSWER_MINOR_VER,     0x050007) \
    X(DEAL,     TEV_ERR_ANSWER_VERLIST,       0x050008) \
    X(DEAL,     TEV_ERR_ANSWER_NO_TYPE,       0x05000A) /* no type= field */ \
    X(DEAL,     TEV_ERR_ANSWER_NO_DATA,       0x05000B) /* no data= field */ \
    X(DEAL,     TEV_ERR_ANSWER_CHANNEL,       0x05000C) /* unknown channel type */ \
    X(DEAL,     TEV_ERR_ANSWER_MSG_TYPE,      0x05000D) /* no parser for the message type */ \
    X(DEAL,     TEV_ERR_PROTOCOL_VERSION,     0x05000E) /* not the protocol version spoken */ \
    X(DEAL,     TEV_ERR_SECURITY_CODE_FORMAT, 0x05000F) /* not 32 hexadecimal characters */ \
    X(DEAL,     TEV_ERR_BIZ_DECRYPT,          0x050010) /* session channel: AES or CRC */ \
    X(DEAL,     TEV_ERR_SEC_DECRYPT,          0x050011) /* security channel: RSA */ \
    X(DEAL,     TEV_ERR_VERLIST_FORMAT,       0x050012) \
    X(DEAL,     TEV_ERR_ANSWER_TOO_LONG,      0x050013) /* a field does not fit its record */ \
    X(DEAL,     TEV_ERR_XML_ARGS,             0x050100) /* no document, or too large */ \
    X(DEAL,     TEV_ERR_XML_READ,             0x050101) /* the document cannot be read */ \
    X(DEAL,     TEV_ERR_XML_NOT_UPDATE_INFO,  0x050102) /* first element not updateInfo */ \
    X(DEAL,     TEV_ERR_XML_NOT_SERVER_INFO,  0x050103) /* first element not ServerInfo */ \
    \
    X(HTTP,     TEV_ERR_HTTP_HEADER,          0x070259) /* reply header unusable */ \
    X(HTTP,     TEV_ERR_HTTP_HEADER_FULL,     0x07025A) /* no empty line within the buffer */ \
    X(HTTP,     TEV_ERR_HTTP_BODY_TOO_LONG,   0x07025B) \
    \
    X(DOWNLOAD, TEV_ERR_DOWN_PROTOCOL,        0x100001) /* not FTP, HTTP or HTTPS */ \
    X(DOWNLOAD, TEV_ERR_DOWN_NO_NAME,         0x100002) /* no file name in the remote path */ \
    X(DOWNLOAD, TEV_ERR_DIGEST_MISMATCH,      0x100010) /* the package's MD5 differs */ \
    \
    X(FTP,      TEV_ERR_FTP_NULL_ARG,         0x110001) /* or an unusable path or text */ \
    X(FTP,      TEV_ERR_FTP_NULL_HANDLE,      0x110002) /* or user name / password too long */ \
    X(FTP,      TEV_ERR_FTP_NO_SERVER,        0x110005) \
    X(FTP,      TEV_ERR_FTP_NO_PORT,          0x110006) \
    X(FTP,      TEV_ERR_FTP_PAUSED,           0x111001) /* paused by the host */ \
    X(FTP,      TEV_ERR_FTP_NO_SIZE,          0x111002) /* SIZE reply without a size */ \
    X(FTP,      TEV_ERR_FTP_PASV,             0x111003) /* PASV reply of another form */ \
    X(FTP,      TEV_ERR_FTP_OPEN,             0x120100) /* local file cannot be opened or made */ \
    X(FTP,      TEV_ERR_FTP_WRITE,            0x120102) /* short writes too */ \
    X(FTP,      TEV_ERR_FTP_SEEK,             0x120104) \
    X(FTP,      TEV_ERR_FTP_LENGTH,           0x120106) /* local length unreadable */ \
    X(FTP,      TEV_ERR_FTP_NO_MEMORY,        0x120110) \
    C(FTP,      TEV_ERR_FTP_CTRL_CONNECT,     0x130000) /* | connect code, control connection */ \
    X(FTP,      TEV_ERR_FTP_RESOLVE,          0x130001) /* server name unresolved */ \
    X(FTP,      TEV_ERR_FTP_SEND,             0x132000) \
    X(FTP,      TEV_ERR_FTP_RECV,             0x133000) /* control connection */ \
    X(FTP,      TEV_ERR_FTP_LINE_TOO_LONG,    0x134000) /* a reply line beyond the buffer */ \
    X(FTP,      TEV_ERR_FTP_REST_REFUSED,     0x135000) /* the next run starts from 0 */ \
    C(FTP,      TEV_ERR_FTP_DATA_CONNECT,     0x140000) /* | connect code, data connection */ \
    X(FTP,      TEV_ERR_FTP_DATA_RECV,        0x143000) \
    C(FTP,      TEV_ERR_FTP_REPLY,            0x150000) /* | a reply code not the one expected */ \
    \
    X(HTTPC,    TEV_ERR_HTTPC_NULL_ARG,       0x210001) /* or an unusable remote path */ \
    X(HTTPC,    TEV_ERR_HTTPC_NULL_HANDLE,    0x210002) \
    X(HTTPC,    TEV_ERR_HTTPC_NO_SERVER,      0x210005) \
    X(HTTPC,    TEV_ERR_HTTPC_NO_PORT,        0x210006) \
    X(HTTPC,    TEV_ERR_HTTPC_PAUSED,         0x211001) /* paused by the host */ \
    X(HTTPC,    TEV_ERR_HTTPC_OPEN,           0x220100) /* local file cannot be opened */ \
    X(HTTPC,    TEV_ERR_HTTPC_WRITE,          0x220102) /* short writes too */ \
    X(HTTPC,    TEV_ERR_HTTPC_SEEK,           0x220104) \
    X(HTTPC,    TEV_ERR_HTTPC_LENGTH,         0x220106) /* local length unreadable */ \
    X(HTTPC,    TEV_ERR_HTTPC_NEW_FILE,       0x220108) /* no new local file or name */ \
    X(HTTPC,    TEV_ERR_HTTPC_NO_MEMORY,      0x220110) \
    C(HTTPC,    TEV_ERR_HTTPC_CONNECT,        0x230000) /* | connect code */ \
    X(HTTPC,    TEV_ERR_HTTPC_RESOLVE,        0x230001) /* server name unresolved */ \
    X(HTTPC,    TEV_ERR_HTTPC_SEND,           0x232000) \
    X(HTTPC,    TEV_ERR_HTTPC_RECV,           0x233000) \
    X(HTTPC,    TEV_ERR_HTTPC_TLS,            0x235000) /* no secure connection */ \
    X(HTTPC,    TEV_ERR_HTTPC_RANGE_FAILED,   0x235300) /* the next run starts from 0 */ \
    C(HTTPC,    TEV_ERR_HTTPC_STATUS,         0x250000) /* | an HTTP status not 200 or 206 */ \
    X(HTTPC,    TEV_ERR_HTTPC_BAD_HEADER,     0x250259) /* Content-Length missing or unusable */ \
    X(HTTPC,    TEV_ERR_HTTPC_HEADER_FULL,    0x25025A) /* reply header beyond its buffer */ \
    \
    X(UNZIP,    TEV_ERR_UNZIP_NOMEM,          0x30FF32) /* no copy buffer */ \
    X(UNZIP,    TEV_ERR_UNZIP_WRITE,          0x30FF33) /* short or failed write or close */ \
    X(UNZIP,    TEV_ERR_UNZIP_CREATE,         0x30FF34) /* output not made, or path too long */ \
    X(UNZIP,    TEV_ERR_UNZIP_TOO_MANY,       0x30FF35) /* more than eight entries */ \
    X(UNZIP,    TEV_ERR_UNZIP_OPEN,           0x30FF36) /* archive missing or not a ZIP */ \
    X(UNZIP,    TEV_ERR_UNZIP_NO_DIR,         0x30FF37) /* target is not a directory */ \
    X(UNZIP,    TEV_ERR_UNZIP_NULL,           0x30FF38) /* null request */ \
    X(UNZIP,    TEV_ERR_UNZIP_METHOD,         0x30FF39) /* neither stored nor deflated */ \
    X(UNZIP,    TEV_ERR_UNZIP_SELF,           0x30FF3A) /* output would be the archive itself */ \
    X(UNZIP,    TEV_ERR_UNZIP_BAD_NAME,       0x30FF99) /* directory entry, unusable name */ \
    /* The reader's own codes as they come out ORed into the base. */ \
    X(UNZIP,    TEV_ERR_UNZIP_CRC,            0x30FF97) /* size or CRC-32 differs */ \
    X(UNZIP,    TEV_ERR_UNZIP_READER_INTERNAL, 0x30FF98) \
    X(UNZIP,    TEV_ERR_UNZIP_READER_PARAM,   0x30FF9A) \
    X(UNZIP,    TEV_ERR_UNZIP_READER_END,     0x30FF9C) /* fewer entries than listed */ \
    X(UNZIP,    TEV_ERR_UNZIP_READER_ERRNO,   0x30FFFF) /* reading the archive failed */ \
    /* The reader's "bad file" code is -103, the same low bits the refused \
     * entry names were given, so both read as one cause. */ \
    A(UNZIP,    TEV_ERR_UNZIP_READER_BAD_FILE, 0x30FF99, TEV_ERR_UNZIP_BAD_NAME)
// clang-format on

// clang-format off
enum : OST_INT32 {
    TEV_OK = 0,
#define TEV_ERR_ENUM_F(family, base, last, composed) \
    TEV_ERR_##family##_BASE = (base), TEV_ERR_##family##_LAST = (last),
    TEV_ERR_FAMILIES(TEV_ERR_ENUM_F)
#undef TEV_ERR_ENUM_F
#define TEV_ERR_ENUM_X(family, name, value) name = (value),
#define TEV_ERR_ENUM_A(family, name, value, same) name = (value),
    TEV_ERR_CODES(TEV_ERR_ENUM_X, TEV_ERR_ENUM_X, TEV_ERR_ENUM_A)
#undef TEV_ERR_ENUM_X
#undef TEV_ERR_ENUM_A
};
// clang-format on

namespace tev_errcode_check {

struct Entry {
    OST_INT32 lBase, lLast, lValue;
    bool bComposed;
    OST_INT32 lSame; /* the code whose value this one shares, or 0 */
};

#define TEV_ERR_CHECK_X(family, name, value) \
    {TEV_ERR_##family##_BASE, TEV_ERR_##family##_LAST, name, false, 0},
#define TEV_ERR_CHECK_C(family, name, value) \
    {TEV_ERR_##family##_BASE, TEV_ERR_##family##_LAST, name, true, 0},
#define TEV_ERR_CHECK_A(family, name, value, same) \
    {TEV_ERR_##family##_BASE, TEV_ERR_##family##_LAST, name, false, same},

/* Each code lies in its family (a composed code with all its low bits). */
consteval bool InFamilies() {
    constexpr Entry kAll[] = {TEV_ERR_CODES(TEV_ERR_CHECK_X, TEV_ERR_CHECK_C, TEV_ERR_CHECK_A)};
    for (const Entry &e : kAll) {
        const OST_INT32 lTop = e.bComposed ? (e.lValue | 0xFFFF) : e.lValue;
        if (e.lValue < e.lBase || lTop > e.lLast || (e.bComposed && (e.lValue & 0xFFFF) != 0)) {
            return false;
        }
    }
    return true;
}

/* No two names share a value unless one of them is listed as sharing it,
 * and a code listed as sharing does share the value of the code it names. */
consteval bool Distinct() {
    constexpr Entry kAll[] = {TEV_ERR_CODES(TEV_ERR_CHECK_X, TEV_ERR_CHECK_C, TEV_ERR_CHECK_A)};
    constexpr OST_UINT32 ulCount = sizeof(kAll) / sizeof(kAll[0]);
    for (OST_UINT32 i = 0; i < ulCount; ++i) {
        if (kAll[i].lSame != 0 && kAll[i].lSame != kAll[i].lValue) {
            return false;
        }
        for (OST_UINT32 j = i + 1; j < ulCount; ++j) {
            if (kAll[i].lValue == kAll[j].lValue && kAll[i].lSame == 0 && kAll[j].lSame == 0) {
                return false;
            }
        }
    }
    return true;
}

#undef TEV_ERR_CHECK_X
#undef TEV_ERR_CHECK_C
#undef TEV_ERR_CHECK_A

/* The families follow each other without overlapping. */
consteval bool FamiliesApart() {
    constexpr OST_INT32 kRange[][2] = {
#define TEV_ERR_RANGE_F(family, base, last, composed) {(base), (last)},
        TEV_ERR_FAMILIES(TEV_ERR_RANGE_F)
#undef TEV_ERR_RANGE_F
    };
    OST_INT32 lPrevLast = 0;
    for (const auto &r : kRange) {
        if (r[0] <= lPrevLast || r[1] < r[0]) {
            return false;
        }
        lPrevLast = r[1];
    }
    return true;
}

static_assert(FamiliesApart(), "result code families overlap");
static_assert(InFamilies(), "a result code lies outside its family");
static_assert(Distinct(), "two result codes share a value the list does not explain");

}  // namespace tev_errcode_check

#endif
