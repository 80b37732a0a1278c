/*
 * Request composition: one HTTP POST per message, its entity encrypted.
 *
 * Security-channel messages (getSecurityCode, relSesRsr) are RSA-encrypted
 * under the server's public key of key block 2; getSecurityCode carries a
 * fresh 16-byte session key (the security code). Business messages are
 * AES-128 encrypted under that key, with a CRC-32 trailer over the
 * encrypted bytes so the server can tell a damaged body. The request is binary: its length is
 * returned, it is not a string.
 */
#ifndef TEV_COMPOSE_H
#define TEV_COMPOSE_H

#include "tev_workspace.h"

/* Protocol version sent in every request and required in every answer. */
inline constexpr OST_INT8 TEV_PROTOCOL_VERSION[] = "1.2";
inline constexpr OST_INT8 TEV_RESOURCE_NAME[] = "deviceOnlineUpdate.do";

typedef struct tagOST_MSG_GROUP_S {
    OST_MSGTYPE_E enMsgType;
    const OST_INT8 *pcMsgTypeString;   /* value of reqType */
    const OST_INT8 *pcMsgFormatString; /* format of the plain entity text */
} OST_MSG_GROUP_S;

extern "C" {
extern const OST_MSG_GROUP_S g_TevMsgGroupLookupTbl[OST_MSGTYPE_END + 1];

/* *pulMessageLen: capacity in, request bytes out. */
OST_INT32 RUV_ComposeSendMessage(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                 OST_MSGTYPE_E enMsgType, OST_INT8 *pszSendMessage,
                                 OST_UINT32 *pulMessageLen);
OST_INT32 RUV_ComposeEntityForSecChannel(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                         OST_MSGTYPE_E enMsgType, OST_INT8 *pszEntity,
                                         OST_UINT32 *pulEntityLen);
OST_INT32 RUV_ComposeEntityForBizChannel(OST_HANDLE hWorkSpace, OST_UINT32 ulInfoId,
                                         OST_MSGTYPE_E enMsgType, OST_INT8 *pszEntity,
                                         OST_UINT32 *pulEntityLen);
/* New session key into ucSecurityCode and its 32 upper-case hexadecimal
 * characters into pcSecurityCode (33 bytes). 0, or 1 (key unchanged). */
OST_UINT32 RUV_GenerateSecurityCode(OST_LIB_APPLY_S *pstLibApply, OST_INT8 *pcSecurityCode);
}

#endif
