/*
 * The host's key-management library as the adapter calls it. The host
 * process provides these three functions; libsdbupdate looks them up at run
 * time, so a host without them still loads it. Results are 0 on success.
 */
#ifndef SDB_KEYMGMT_H
#define SDB_KEYMGMT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Callback record handed to TREL_Initialize: 232 bytes, all zero except the
 * three callbacks at byte offsets 152, 160 and 168. */
typedef struct tagTREL_CALLBACK_S {
    uint8_t aucReserved[152];
    void (*pfnWriteLog)(uint32_t ulLevel, const char *pszModule, const char *pszText);
    void (*pfnRecvNotify)(uint32_t ulType, const void *pData, uint32_t ulLen);
    void (*pfnDoEvents)(void);
    uint8_t aucReserved2[56];
} TREL_CALLBACK_S;

/* ppszPaths: key store, backup, key store, backup. */
uint64_t TREL_Initialize(const char *const *ppszPaths, TREL_CALLBACK_S *pstCallbacks,
                         uint64_t ulFlags, uint64_t ulReserved);
uint64_t TREL_Reset(void);
/* *pulOutLen: capacity of pucOut on entry, plaintext length on success. */
uint64_t QUEN_Decrypt(uint64_t ulKeyId, const uint8_t *pucIn, uint32_t ulInLen, uint8_t *pucOut,
                      uint32_t *pulOutLen);

typedef uint64_t (*TREL_Initialize_FN)(const char *const *, TREL_CALLBACK_S *, uint64_t, uint64_t);
typedef uint64_t (*TREL_Reset_FN)(void);
typedef uint64_t (*QUEN_Decrypt_FN)(uint64_t, const uint8_t *, uint32_t, uint8_t *, uint32_t *);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus)
static_assert(sizeof(TREL_CALLBACK_S) == 232, "key-management callback record");
static_assert(offsetof(TREL_CALLBACK_S, pfnWriteLog) == 152, "log callback");
static_assert(offsetof(TREL_CALLBACK_S, pfnRecvNotify) == 160, "notification callback");
static_assert(offsetof(TREL_CALLBACK_S, pfnDoEvents) == 168, "event-loop callback");
#endif

#endif
