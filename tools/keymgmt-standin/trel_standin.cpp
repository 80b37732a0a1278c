// A stand-in for the host's key-management library, so the adapter's block
// decryption runs its real code path in tests and the demo.
//
// Scheme: the key store is a text file holding one AES-128 key as 32
// hexadecimal digits. A block is IV (16 bytes) || AES-128-CBC ciphertext
// with PKCS#7 padding under that key. The environment variable
// TREL_KEYSTORE, when set, names the key store instead of the paths the
// caller passes, so tests need not write below /opt.
//
// Results: 0 success; 1 bad argument; 2 no readable key store; 3 not
// initialised; 4 unknown key id; 5 malformed ciphertext; 6 decryption or
// padding failure; 7 output capacity too small.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "keymgmt.h"

namespace {

constexpr size_t kKeyLen = 16;
constexpr size_t kIvLen = 16;

unsigned char g_key[kKeyLen];
bool g_initialised = false;

int HexValue(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool LoadKeyStore(const char *path, unsigned char *key) {
    if (path == nullptr) {
        return false;
    }
    FILE *file = fopen(path, "re");
    if (file == nullptr) {
        return false;
    }
    char text[80] = {0};
    const size_t n = fread(text, 1, sizeof(text) - 1, file);
    fclose(file);
    size_t len = n;
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r' || text[len - 1] == ' ')) {
        --len;
    }
    bool ok = len == 2 * kKeyLen;
    for (size_t i = 0; ok && i < kKeyLen; ++i) {
        const int hi = HexValue(text[2 * i]);
        const int lo = HexValue(text[2 * i + 1]);
        ok = hi >= 0 && lo >= 0;
        key[i] = static_cast<unsigned char>(ok ? (hi << 4) | lo : 0);
    }
    OPENSSL_cleanse(text, sizeof(text));
    return ok;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) uint64_t TREL_Initialize(const char *const *ppszPaths,
                                                                TREL_CALLBACK_S *pstCallbacks,
                                                                uint64_t ulFlags,
                                                                uint64_t ulReserved) {
    (void)ulFlags;
    (void)ulReserved;
    if (ppszPaths == nullptr || pstCallbacks == nullptr) {
        return 1;
    }
    const char *override = getenv("TREL_KEYSTORE");
    const bool loaded = override != nullptr ? LoadKeyStore(override, g_key)
                                            : LoadKeyStore(ppszPaths[0], g_key) ||
                                                  LoadKeyStore(ppszPaths[1], g_key);
    g_initialised = loaded;
    if (pstCallbacks->pfnWriteLog != nullptr) {
        pstCallbacks->pfnWriteLog(loaded ? 1 : 2, "TREL",
                                  loaded ? "key store loaded" : "no readable key store");
    }
    return loaded ? 0 : 2;
}

// Ends any session state; the loaded key stays in force.
__attribute__((visibility("default"))) uint64_t TREL_Reset(void) {
    return 0;
}

__attribute__((visibility("default"))) uint64_t QUEN_Decrypt(uint64_t ulKeyId, const uint8_t *pucIn,
                                                             uint32_t ulInLen, uint8_t *pucOut,
                                                             uint32_t *pulOutLen) {
    if (pucIn == nullptr || pucOut == nullptr || pulOutLen == nullptr) {
        return 1;
    }
    if (!g_initialised) {
        return 3;
    }
    if (ulKeyId != 0) {
        return 4;
    }
    if (ulInLen < kIvLen + 16 || (ulInLen - kIvLen) % 16 != 0) {
        return 5;
    }
    const size_t cipherLen = ulInLen - kIvLen;
    unsigned char *plain = static_cast<unsigned char *>(malloc(cipherLen));
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    uint64_t rc = 6;
    int len1 = 0;
    int len2 = 0;
    if (plain != nullptr && ctx != nullptr &&
        EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, g_key, pucIn) == 1 &&
        EVP_DecryptUpdate(ctx, plain, &len1, pucIn + kIvLen, static_cast<int>(cipherLen)) == 1 &&
        EVP_DecryptFinal_ex(ctx, plain + len1, &len2) == 1) {
        const uint32_t total = static_cast<uint32_t>(len1 + len2);
        if (total > *pulOutLen) {
            rc = 7;
        } else {
            memcpy(pucOut, plain, total);
            *pulOutLen = total;
            rc = 0;
        }
    }
    EVP_CIPHER_CTX_free(ctx);
    if (plain != nullptr) {
        OPENSSL_cleanse(plain, cipherLen);
        free(plain);
    }
    return rc;
}

}  // extern "C"
