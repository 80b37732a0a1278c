/*
 * libsdbupdate's result codes, by name. The library itself is built from the
 * lists below, so a host that switches on these names follows any change the
 * library makes. Plain C99, no other header needed; usable from C++ as is.
 *
 * The operations' results (MarvokStartupInit and every other Marvok call):
 * 0 for success, otherwise one code of TEV_ERR_CODES. A family is a range of
 * values. Most codes are exact; a composed code (C below, or a family marked
 * composed) is a base ORed with the low 16 bits of another number: a peer's
 * status, the archive reader's code, or the connect code of the shared
 * network layer.
 *
 * Each list is an X-macro: define the macros it takes, then expand it where a
 * table or a switch is wanted.
 *   F(family, base, last, composed, meaning)   composed: base | low 16 bits
 *   X(family, name, value, meaning)            one exact code
 *   C(family, name, value, meaning)            value | low 16 bits of another
 *                                              number (the meaning names it)
 *   A(family, name, value, same, meaning)      an exact code sharing its value
 *                                              with the code `same`
 *
 * The adapter's, the block reader's and the RSA unit's results are small
 * numbers of their own, listed further down with N(name, value, meaning).
 *
 * A new code is one X line in its family's block below, with a value inside
 * the family's range that no other code has, and a cause for it in the
 * sdbupdate command (tools/sdbupdate/cause.cc). Every build refuses a value
 * outside its family, a value taken twice or an empty meaning, and the cause
 * test a code without a cause. Numbers once published never change.
 */
#ifndef SDBUPDATE_ERRORS_H
#define SDBUPDATE_ERRORS_H

#include <stdint.h>

/* clang-format off */
#define TEV_ERR_FAMILIES(F) \
    F(GENERAL,  0x000001, 0x00FFFF, 0, "a setting or request field refused") \
    F(ARG,      0x010000, 0x01FFFF, 0, "arguments and start-up records refused") \
    F(ENV,      0x020000, 0x02FFFF, 0, "registration, environment and the package digest") \
    F(NET,      0x030000, 0x03FFFF, 0, "names, connection, proxy and transfer to the update server") \
    F(COMPOSE,  0x040000, 0x04FFFF, 0, "building a request") \
    F(DEAL,     0x050000, 0x05FFFF, 0, "reading an answer") \
    F(SERVER,   0x060000, 0x06FFFF, 1, "| the resCode the update server answered") \
    F(HTTP,     0x070000, 0x07FFFF, 1, "| the update server's HTTP status") \
    F(DOWNLOAD, 0x100000, 0x10FFFF, 0, "choosing and checking a download") \
    F(FTP,      0x110000, 0x15FFFF, 0, "the FTP download client") \
    F(HTTPC,    0x210000, 0x25FFFF, 0, "the HTTP and HTTPS download client") \
    F(UNZIP,    0x300000, 0x30FFFF, 1, "unpacking; | the archive reader's code")

#define TEV_ERR_CODES(X, C, A) \
    X(GENERAL,  TEV_ERR_REFUSED,              0x000001, "a setting or request field refused") \
    \
    X(ARG,      TEV_ERR_NULL_ARG,             0x010001, "a required argument or record is null") \
    X(ARG,      TEV_ERR_NULL_HANDLE,          0x010002, "null workspace handle") \
    X(ARG,      TEV_ERR_SERVER_ADDR_EMPTY,    0x010003, "empty server address") \
    X(ARG,      TEV_ERR_SERVER_PORT_ZERO,     0x010004, "server port 0") \
    X(ARG,      TEV_ERR_LOCAL_ADDR_EMPTY,     0x010005, "binding asked for without an address") \
    X(ARG,      TEV_ERR_PROXY_TYPE,           0x010007, "proxy type neither HTTP CONNECT nor SOCKS5") \
    X(ARG,      TEV_ERR_PROXY_ADDR_EMPTY,     0x010008, "empty proxy address") \
    X(ARG,      TEV_ERR_PROXY_PORT_ZERO,      0x010009, "proxy port 0") \
    X(ARG,      TEV_ERR_PRODUCT_NAME,         0x01000A, "product name empty, too long or with a forbidden character") \
    X(ARG,      TEV_ERR_PRODUCT_VERSION,      0x01000B, "product version empty, too long or with a forbidden character") \
    X(ARG,      TEV_ERR_SERIAL_NUMBER,        0x01000C, "serial number empty or too long") \
    X(ARG,      TEV_ERR_REQUEST_FIELD,        0x01000D, "control item or server class refused") \
    X(ARG,      TEV_ERR_REQUEST_VERSION,      0x01000E, "installed version refused") \
    X(ARG,      TEV_ERR_ENGINE_NAME,          0x01000F, "engine name refused") \
    X(ARG,      TEV_ERR_ENGINE_VERSION,       0x010010, "engine version refused") \
    X(ARG,      TEV_ERR_ISSUE_TITLE,          0x010011, "issue title refused") \
    X(ARG,      TEV_ERR_ISSUE_CATEGORY,       0x010012, "issue category refused") \
    X(ARG,      TEV_ERR_ISSUE_CONTENT,        0x010013, "issue content refused") \
    X(ARG,      TEV_ERR_STATION_COUNTRY,      0x010016, "station country refused") \
    X(ARG,      TEV_ERR_STATION_STATE,        0x010017, "station state refused") \
    X(ARG,      TEV_ERR_STATION_CITY,         0x010018, "station city refused") \
    X(ARG,      TEV_ERR_STATION_ADDRESS,      0x010019, "station address refused") \
    X(ARG,      TEV_ERR_LOCALPATH_LEN,        0x01001A, "local directory path empty, or 128 characters or more") \
    X(ARG,      TEV_ERR_LOCALPATH_NODIR,      0x010020, "local directory does not exist") \
    X(ARG,      TEV_ERR_MIRROR_URL,           0x010021, "mirror setting not an http, https or ftp URL, or too long") \
    \
    X(ENV,      TEV_ERR_NOT_REGISTERED,       0x020001, "not registered, or the crypto environment failed") \
    X(ENV,      TEV_ERR_REG_FILE,             0x020010, "the table lacks a file function") \
    X(ENV,      TEV_ERR_REG_MEM,              0x020020, "the table lacks a memory function") \
    X(ENV,      TEV_ERR_REG_TIMER,            0x020030, "the table lacks a timer function") \
    X(ENV,      TEV_ERR_REG_SOCKET,           0x020040, "the table lacks a socket function") \
    X(ENV,      TEV_ERR_REG_IO,               0x020050, "the table lacks an input/output function") \
    X(ENV,      TEV_ERR_REG_STR,              0x020060, "the table lacks a string function") \
    X(ENV,      TEV_ERR_REG_LIBCTRL,          0x020070, "the table lacks a library-control function") \
    X(ENV,      TEV_ERR_DIGEST_OPEN,          0x020100, "the file to check cannot be opened") \
    X(ENV,      TEV_ERR_DIGEST_READ,          0x020103, "reading the file to check failed") \
    X(ENV,      TEV_ERR_WORKSPACE_ALLOC,      0x020110, "no memory for the workspace") \
    X(ENV,      TEV_ERR_SOCKET_START,         0x020120, "the host's sockets did not start") \
    \
    X(NET,      TEV_ERR_SERVER_RESOLVE,       0x030001, "server or local bind address unresolved") \
    X(NET,      TEV_ERR_PROXY_RESOLVE,        0x030002, "proxy name unresolved") \
    X(NET,      TEV_ERR_CONNECT,              0x031000, "no connection to the server or the proxy") \
    X(NET,      TEV_ERR_PROXY_HANDSHAKE,      0x031800, "the proxy refused the tunnel") \
    X(NET,      TEV_ERR_PROXY_NO_ANSWER,      0x031801, "the proxy did not answer in time, or closed the connection") \
    X(NET,      TEV_ERR_PROXY_MALFORMED,      0x031802, "the proxy's answer is neither an HTTP CONNECT nor a SOCKS5 reply") \
    X(NET,      TEV_ERR_SEND,                 0x032000, "sending a request failed") \
    X(NET,      TEV_ERR_RECV,                 0x033000, "receiving an answer failed") \
    \
    X(COMPOSE,  TEV_ERR_COMPOSE_ARGS,         0x040001, "null buffers, or a message too long") \
    X(COMPOSE,  TEV_ERR_COMPOSE_MSG_TYPE,     0x040010, "no composer for the message type") \
    X(COMPOSE,  TEV_ERR_SEC_REQUEST_TOO_LONG, 0x040020, "security request beyond one RSA block") \
    X(COMPOSE,  TEV_ERR_BIZ_REQUEST_TOO_LONG, 0x040021, "business request beyond its buffer") \
    X(COMPOSE,  TEV_ERR_SEC_ENCRYPT,          0x040022, "RSA with the server's key failed") \
    X(COMPOSE,  TEV_ERR_BIZ_ENCRYPT,          0x040023, "AES with the session key failed") \
    \
    X(DEAL,     TEV_ERR_ANSWER_MISSING,       0x050001, "no answer text") \
    X(DEAL,     TEV_ERR_ANSWER_VERSION,       0x050002, "no version field") \
    X(DEAL,     TEV_ERR_ANSWER_RESCODE,       0x050003, "no resCode field") \
    X(DEAL,     TEV_ERR_ANSWER_SESSION_ID,    0x050004, "jsessionid missing or too long") \
    /* Also the composer's when no security code can be made: both mean the \
     * security channel has no code to agree on. */ \
    X(DEAL,     TEV_ERR_SECURITY_CODE,        0x050005, "security code missing, or not the one sent") \
    X(DEAL,     TEV_ERR_ANSWER_MAJOR_VER,     0x050006, "major version field unusable") \
    X(DEAL,     TEV_ERR_ANSWER_MINOR_VER,     0x050007, "minor version field unusable") \
    X(DEAL,     TEV_ERR_ANSWER_VERLIST,       0x050008, "version list field unusable") \
    X(DEAL,     TEV_ERR_ANSWER_NO_TYPE,       0x05000A, "no type= field") \
    X(DEAL,     TEV_ERR_ANSWER_NO_DATA,       0x05000B, "no data= field") \
    X(DEAL,     TEV_ERR_ANSWER_CHANNEL,       0x05000C, "unknown channel type") \
    X(DEAL,     TEV_ERR_ANSWER_MSG_TYPE,      0x05000D, "no parser for the message type") \
    X(DEAL,     TEV_ERR_PROTOCOL_VERSION,     0x05000E, "not the protocol version spoken") \
    X(DEAL,     TEV_ERR_SECURITY_CODE_FORMAT, 0x05000F, "security code not 32 hexadecimal characters") \
    X(DEAL,     TEV_ERR_BIZ_DECRYPT,          0x050010, "session channel: AES or CRC check failed") \
    X(DEAL,     TEV_ERR_SEC_DECRYPT,          0x050011, "security channel: RSA failed") \
    X(DEAL,     TEV_ERR_VERLIST_FORMAT,       0x050012, "version list malformed") \
    X(DEAL,     TEV_ERR_ANSWER_TOO_LONG,      0x050013, "a field does not fit its record") \
    X(DEAL,     TEV_ERR_XML_ARGS,             0x050100, "no XML document, or too large") \
    X(DEAL,     TEV_ERR_XML_READ,             0x050101, "the XML document cannot be read") \
    X(DEAL,     TEV_ERR_XML_NOT_UPDATE_INFO,  0x050102, "first element not updateInfo") \
    X(DEAL,     TEV_ERR_XML_NOT_SERVER_INFO,  0x050103, "first element not ServerInfo") \
    \
    X(HTTP,     TEV_ERR_HTTP_HEADER,          0x070259, "reply header unusable") \
    X(HTTP,     TEV_ERR_HTTP_HEADER_FULL,     0x07025A, "no empty line within the header buffer") \
    X(HTTP,     TEV_ERR_HTTP_BODY_TOO_LONG,   0x07025B, "answer body beyond the receive buffer") \
    \
    X(DOWNLOAD, TEV_ERR_DOWN_PROTOCOL,        0x100001, "transfer protocol not FTP, HTTP or HTTPS") \
    X(DOWNLOAD, TEV_ERR_DOWN_NO_NAME,         0x100002, "no file name in the remote path") \
    X(DOWNLOAD, TEV_ERR_DIGEST_MISMATCH,      0x100010, "the package's MD5 differs, twice") \
    \
    X(FTP,      TEV_ERR_FTP_NULL_ARG,         0x110001, "null record, or an unusable path or text") \
    X(FTP,      TEV_ERR_FTP_NULL_HANDLE,      0x110002, "null handle, or user name or password too long") \
    X(FTP,      TEV_ERR_FTP_NO_SERVER,        0x110005, "empty download server address") \
    X(FTP,      TEV_ERR_FTP_NO_PORT,          0x110006, "download server port 0") \
    X(FTP,      TEV_ERR_FTP_PAUSED,           0x111001, "paused by the host") \
    X(FTP,      TEV_ERR_FTP_NO_SIZE,          0x111002, "SIZE reply without a size") \
    X(FTP,      TEV_ERR_FTP_PASV,             0x111003, "PASV reply of another form") \
    X(FTP,      TEV_ERR_FTP_OPEN,             0x120100, "local file cannot be opened or made") \
    X(FTP,      TEV_ERR_FTP_WRITE,            0x120102, "writing the local file failed or fell short") \
    X(FTP,      TEV_ERR_FTP_SEEK,             0x120104, "seeking in the local file failed") \
    X(FTP,      TEV_ERR_FTP_LENGTH,           0x120106, "local file length unreadable") \
    X(FTP,      TEV_ERR_FTP_NO_MEMORY,        0x120110, "no memory for the client") \
    C(FTP,      TEV_ERR_FTP_CTRL_CONNECT,     0x130000, "| connect code, control connection") \
    X(FTP,      TEV_ERR_FTP_RESOLVE,          0x130001, "download server name unresolved") \
    X(FTP,      TEV_ERR_FTP_SEND,             0x132000, "sending a command failed") \
    X(FTP,      TEV_ERR_FTP_RECV,             0x133000, "control connection lost") \
    X(FTP,      TEV_ERR_FTP_LINE_TOO_LONG,    0x134000, "a reply line beyond the buffer") \
    X(FTP,      TEV_ERR_FTP_REST_REFUSED,     0x135000, "resuming refused; the next run starts from 0") \
    C(FTP,      TEV_ERR_FTP_DATA_CONNECT,     0x140000, "| connect code, data connection") \
    X(FTP,      TEV_ERR_FTP_DATA_RECV,        0x143000, "data connection lost") \
    C(FTP,      TEV_ERR_FTP_REPLY,            0x150000, "| a reply code not the one expected") \
    \
    X(HTTPC,    TEV_ERR_HTTPC_NULL_ARG,       0x210001, "null record, or an unusable remote path") \
    X(HTTPC,    TEV_ERR_HTTPC_NULL_HANDLE,    0x210002, "null handle") \
    X(HTTPC,    TEV_ERR_HTTPC_NO_SERVER,      0x210005, "empty download server address") \
    X(HTTPC,    TEV_ERR_HTTPC_NO_PORT,        0x210006, "download server port 0") \
    X(HTTPC,    TEV_ERR_HTTPC_PAUSED,         0x211001, "paused by the host") \
    X(HTTPC,    TEV_ERR_HTTPC_OPEN,           0x220100, "local file cannot be opened") \
    X(HTTPC,    TEV_ERR_HTTPC_WRITE,          0x220102, "writing the local file failed or fell short") \
    X(HTTPC,    TEV_ERR_HTTPC_SEEK,           0x220104, "seeking in the local file failed") \
    X(HTTPC,    TEV_ERR_HTTPC_LENGTH,         0x220106, "local file length unreadable") \
    X(HTTPC,    TEV_ERR_HTTPC_NEW_FILE,       0x220108, "no new local file or name") \
    X(HTTPC,    TEV_ERR_HTTPC_NO_MEMORY,      0x220110, "no memory for the client") \
    C(HTTPC,    TEV_ERR_HTTPC_CONNECT,        0x230000, "| connect code") \
    X(HTTPC,    TEV_ERR_HTTPC_RESOLVE,        0x230001, "download server name unresolved") \
    X(HTTPC,    TEV_ERR_HTTPC_SEND,           0x232000, "sending the request failed") \
    X(HTTPC,    TEV_ERR_HTTPC_RECV,           0x233000, "download connection lost") \
    X(HTTPC,    TEV_ERR_HTTPC_TLS,            0x235000, "no secure connection") \
    X(HTTPC,    TEV_ERR_HTTPC_RANGE_FAILED,   0x235300, "resuming refused; the next run starts from 0") \
    C(HTTPC,    TEV_ERR_HTTPC_STATUS,         0x250000, "| an HTTP status not 200 or 206") \
    X(HTTPC,    TEV_ERR_HTTPC_BAD_HEADER,     0x250259, "Content-Length missing or unusable") \
    X(HTTPC,    TEV_ERR_HTTPC_HEADER_FULL,    0x25025A, "reply header beyond its buffer") \
    \
    X(UNZIP,    TEV_ERR_UNZIP_NOMEM,          0x30FF32, "no copy buffer") \
    X(UNZIP,    TEV_ERR_UNZIP_WRITE,          0x30FF33, "short or failed write or close") \
    X(UNZIP,    TEV_ERR_UNZIP_CREATE,         0x30FF34, "output not made, or its path too long") \
    X(UNZIP,    TEV_ERR_UNZIP_TOO_MANY,       0x30FF35, "more than eight entries") \
    X(UNZIP,    TEV_ERR_UNZIP_OPEN,           0x30FF36, "archive missing or not a ZIP") \
    X(UNZIP,    TEV_ERR_UNZIP_NO_DIR,         0x30FF37, "target is not a directory") \
    X(UNZIP,    TEV_ERR_UNZIP_NULL,           0x30FF38, "null request") \
    X(UNZIP,    TEV_ERR_UNZIP_METHOD,         0x30FF39, "entry neither stored nor deflated") \
    X(UNZIP,    TEV_ERR_UNZIP_SELF,           0x30FF3A, "output would be the archive itself") \
    X(UNZIP,    TEV_ERR_UNZIP_DUPLICATE,      0x30FF3B, "two entries of the archive land on one file") \
    X(UNZIP,    TEV_ERR_UNZIP_BAD_NAME,       0x30FF99, "directory entry or unusable entry name") \
    /* The reader's own codes as they come out ORed into the base. */ \
    X(UNZIP,    TEV_ERR_UNZIP_CRC,            0x30FF97, "entry size or CRC-32 differs") \
    X(UNZIP,    TEV_ERR_UNZIP_READER_INTERNAL, 0x30FF98, "the archive reader failed internally") \
    X(UNZIP,    TEV_ERR_UNZIP_READER_PARAM,   0x30FF9A, "the archive reader was given a bad parameter") \
    X(UNZIP,    TEV_ERR_UNZIP_READER_END,     0x30FF9C, "fewer entries than the directory lists") \
    X(UNZIP,    TEV_ERR_UNZIP_READER_ERRNO,   0x30FFFF, "reading the archive failed") \
    /* The reader's "bad file" code is -103, the same low bits the refused \
     * entry names were given, so both read as one cause. */ \
    A(UNZIP,    TEV_ERR_UNZIP_READER_BAD_FILE, 0x30FF99, TEV_ERR_UNZIP_BAD_NAME, "damaged archive")
/* clang-format on */

/* clang-format off */
enum {
    TEV_OK = 0,
#define TEV_ERR_ENUM_F(family, base, last, composed, meaning) \
    TEV_ERR_##family##_BASE = (base), TEV_ERR_##family##_LAST = (last),
    TEV_ERR_FAMILIES(TEV_ERR_ENUM_F)
#undef TEV_ERR_ENUM_F
#define TEV_ERR_ENUM_X(family, name, value, meaning) name = (value),
#define TEV_ERR_ENUM_A(family, name, value, same, meaning) name = (value),
    TEV_ERR_CODES(TEV_ERR_ENUM_X, TEV_ERR_ENUM_X, TEV_ERR_ENUM_A)
#undef TEV_ERR_ENUM_X
#undef TEV_ERR_ENUM_A
};
/* clang-format on */

/* ---- The adapter's Linux callbacks -----------------------------------------
 * A failing Linux call comes back as its errno in the low 16 bits with the
 * top bit set: negative in the 32-bit results, and sign-extended (so
 * negative too) in the 64-bit ones. The adapter's own reasons use the same
 * form with the errno that fits them best. */
#define RUV_ERRNO_BASE 0x80000000u
#define RUV_ERRNO(e) ((int32_t)((((uint32_t)(e)) & 0xFFFFu) | RUV_ERRNO_BASE))

/* clang-format off */
#define RUV_ERR_CODES(N) \
    N(RUV_ERR_INVALID,  RUV_ERRNO(0x16), "invalid argument") \
    N(RUV_ERR_TIMEOUT,  RUV_ERRNO(0x6E), "the wait ran out") \
    N(RUV_ERR_NOTREADY, RUV_ERRNO(0x0D), "the wait ended without the socket reported") \
    N(RUV_ERR_PEERGONE, RUV_ERRNO(0x68), "the peer closed the connection") \
    N(RUV_ERR_INTERRUPTED, RUV_ERRNO(0x04), "a wait ended because the host asked to pause")

/* ---- The adapter's one-call entry points (libGetVersion, libUpdate) ------- */
#define TEV_ENTRY_RESULTS(N) \
    N(TEV_ENTRY_OK,               0,  "done") \
    N(TEV_ENTRY_VER_REGISTER,     1,  "libGetVersion: registering the Linux table failed") \
    N(TEV_ENTRY_VER_STARTUP,      2,  "libGetVersion: opening the workspace failed") \
    N(TEV_ENTRY_VER_QUERY,        3,  "libGetVersion: the version list query failed") \
    N(TEV_ENTRY_VER_ENGINE_QUERY, 4,  "libGetVersion: the query for the engine's signatures failed") \
    N(TEV_ENTRY_NULL_ARG,         6,  "a null argument") \
    N(TEV_ENTRY_VER_COPY,         8,  "libGetVersion: copying the request failed") \
    N(TEV_ENTRY_UPD_REGISTER,     21, "libUpdate: registering the Linux table failed") \
    N(TEV_ENTRY_UPD_STARTUP,      22, "libUpdate: opening the workspace failed") \
    N(TEV_ENTRY_UPD_DOWNLOAD,     25, "libUpdate: the download failed")

/* ---- The block file reader -------------------------------------------------
 * DORN_GetCryptBlockFromFile: the file as a whole. */
#define DORN_FILE_RESULTS(N) \
    N(DORN_FILE_OK,        0, "all three blocks read and decoded") \
    N(DORN_FILE_ARG,       1, "null work area, or a path that does not resolve") \
    N(DORN_FILE_MISSING,   2, "no readable file at the path") \
    N(DORN_FILE_SIZE,      3, "the file is empty or larger than DORN_BLOCK_FILE_MAX") \
    N(DORN_FILE_NO_MEMORY, 4, "no memory for the file's text") \
    N(DORN_FILE_OPEN,      5, "the file does not open") \
    N(DORN_FILE_STREAM,    6, "the opened stream reports an error") \
    N(DORN_FILE_READ,      7, "the file reads short") \
    N(DORN_FILE_BLOCK,     8, "one of the blocks is malformed (see DORN_BLOCK_RESULTS)")

/* DORN_GetCryptBlockFromFileRead: one block. */
#define DORN_BLOCK_RESULTS(N) \
    N(DORN_BLOCK_OK,           0, "block read and decoded") \
    N(DORN_BLOCK_ARG,          1, "a null argument or a block index beyond 2") \
    N(DORN_BLOCK_NO_BEGIN,     2, "no BEGIN marker") \
    N(DORN_BLOCK_LEN_LINE,     3, "the Len line is malformed") \
    N(DORN_BLOCK_CONTENT,      4, "the Block text is malformed or too long") \
    N(DORN_BLOCK_TEXT_LEN,     5, "the Block text's length differs from the Len line") \
    N(DORN_BLOCK_DECODE,       6, "the Block text is no Base64, or decodes to nothing") \
    N(DORN_BLOCK_DATA_LEN,     7, "the decoded length differs from the Len line") \
    N(DORN_BLOCK_NO_END,       8, "no END marker after the text") \
    N(DORN_BLOCK_NO_END_BREAK, 9, "no line break after the END marker")

/* ---- The RSA unit (RUVApi_PublicEncrypt and its kin) ----------------------- */
#define OST_RSA_RESULTS(N) \
    N(OST_RSA_OK,              0, "done") \
    N(OST_RSA_ERR_PARAM,       1, "a missing argument or environment") \
    N(OST_RSA_ERR_KEY_LEN,     2, "the key or a length is unusable") \
    N(OST_RSA_ERR_BLOCK_LEN,   3, "the padded block has no room for data") \
    N(OST_RSA_ERR_BLOCK_DATA,  4, "the padded block is of the wrong type") \
    N(OST_RSA_ERR_CRYPT,       5, "the raw operation failed") \
    N(OST_RSA_ERR_OUT_LEN,     6, "the padding or the output is too short") \
    N(OST_RSA_ERR_NEED_RANDOM, 7, "the random source failed")

#define SDB_RESULT_ENUM_N(name, value, meaning) name = (value),
enum { RUV_ERR_CODES(SDB_RESULT_ENUM_N) };
enum { TEV_ENTRY_RESULTS(SDB_RESULT_ENUM_N) };
enum { DORN_FILE_RESULTS(SDB_RESULT_ENUM_N) };
enum { DORN_BLOCK_RESULTS(SDB_RESULT_ENUM_N) };
typedef enum enumOfTevRsaErrorCode {
    OST_RSA_RESULTS(SDB_RESULT_ENUM_N)
} OST_RSA_ERROR_CODE_E;
#undef SDB_RESULT_ENUM_N
/* clang-format on */

#endif
