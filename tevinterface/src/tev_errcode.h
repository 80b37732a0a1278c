/*
 * Result codes of the update client. Every operation returns 0 for success
 * or one code of these families; a callee's or peer's code is ORed into its
 * family base.
 *
 *   0x1xxxx   rejected arguments and parameters
 *   0x2xxxx   registration, environment, file digest check
 *   0x3xxxx   address resolution, connection, proxy handshake, receiving
 *   0x4xxxx   request composition
 *   0x5xxxx   response handling
 *   0x6xxxx   the server's own result code (low 16 bits of resCode)
 *   0x7xxxx   HTTP framing of update-server answers (HTTP status)
 *   0x10xxxx  download manager
 *   0x11xxxx-0x15xxxx  FTP client
 *   0x21xxxx-0x25xxxx  HTTP client
 *   0x30xxxx  extraction
 */
#ifndef TEV_ERRCODE_H
#define TEV_ERRCODE_H

#include "sdbupdate.h"

enum : OST_INT32 {
    TEV_OK = 0,
    TEV_ERR_REFUSED = 1, /* refused setting or request field */

    TEV_ERR_ARG_BASE = 0x10000,
    TEV_ERR_NULL_ARG = 0x10001,
    TEV_ERR_NULL_HANDLE = 0x10002,

    TEV_ERR_ENV_BASE = 0x20000,
    TEV_ERR_NOT_REGISTERED = 0x20001, /* or installing the crypto environment failed */
    TEV_ERR_REG_FILE = 0x20010,
    TEV_ERR_REG_MEM = 0x20020,
    TEV_ERR_REG_TIMER = 0x20030,
    TEV_ERR_REG_SOCKET = 0x20040,
    TEV_ERR_REG_IO = 0x20050,
    TEV_ERR_REG_STR = 0x20060,
    TEV_ERR_REG_LIBCTRL = 0x20070,

    TEV_ERR_NET_BASE = 0x30000,
    TEV_ERR_COMPOSE_BASE = 0x40000,
    TEV_ERR_DEAL_BASE = 0x50000,
    TEV_ERR_ANSWER_TOO_LONG = 0x50013, /* an answer field does not fit the host's record */
    TEV_ERR_SERVER_BASE = 0x60000,
    TEV_ERR_HTTP_BASE = 0x70000,
    TEV_ERR_DOWNLOAD_BASE = 0x100000,
    TEV_ERR_FTP_BASE = 0x110000,
    TEV_ERR_FTP_LAST = 0x15ffff,
    TEV_ERR_HTTPC_BASE = 0x210000,
    TEV_ERR_HTTPC_LAST = 0x25ffff,
    TEV_ERR_UNZIP_BASE = 0x300000,
};

/* The families must not overlap: each base lies above the previous family. */
static_assert(TEV_ERR_ARG_BASE + 0xffff < TEV_ERR_ENV_BASE);
static_assert(TEV_ERR_HTTP_BASE + 0xffff < TEV_ERR_DOWNLOAD_BASE);
static_assert(TEV_ERR_DOWNLOAD_BASE + 0xffff < TEV_ERR_FTP_BASE);
static_assert(TEV_ERR_FTP_LAST < TEV_ERR_HTTPC_BASE);
static_assert(TEV_ERR_HTTPC_LAST < TEV_ERR_UNZIP_BASE);

#endif
