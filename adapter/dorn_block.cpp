// The key-store block file: three encrypted blocks in a small text format,
// parsed here and decrypted by the host's key-management library.
//
//   -----BEGIN BLOCK-----\r\n
//   Len=<T>,<D>\r\n           T Base64 characters decoding to D bytes
//   Block=<Base64 text, may be broken over lines>\r\n
//   -----END BLOCK-----\r\n
//
// repeated for blocks 0, 1 and 2; the last line of the file is the key line.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "adapter_internal.h"
#include "keymgmt.h"
#include "tessel.h"
// The one piece of the crypto unit the adapter shares: the header-only
// Base64 encoder, by path, so nothing else of the core is on its include path.
#include "../cryptintf/src/tev_base64_encode.h"

extern "C" {
// Loads a text file of three encrypted blocks and has the host's key-management library decrypt
// one of them. DORN_PYXA_Decrypt_ByType drives the work: it checks the path held in this array,
// has the file parsed into a heap work area, decrypts the chosen block, copies the plaintext out
// and wipes the area. The parser moves one position through the text, so the order in the file
// decides which index a block gets. cfilePyxaInit is a separate entry that gives the library its
// key store paths and callbacks; decryption does not call it.
OST_INT8 g_szBlockStoreFileName[DORN_BLOCK_PATH_CAPACITY] =
    "/opt/corvane/mirel/components/mirel/ddosLibFile/dll/block";
}

namespace {

constexpr char kBeginMarker[] = "-----BEGIN BLOCK-----";
constexpr char kEndMarker[] = "-----END BLOCK-----";
// sizeof counts the terminator, which is taken off here: more text follows the marker in the file,
// so only the marker's own characters may be compared.
constexpr size_t kEndMarkerLen = sizeof(kEndMarker) - 1;
// Fifteen decimal digits stay below 10^15, so the 64-bit sums in DORN_SplitBlockLen cannot
// overflow before they are checked against the narrower fields.
constexpr size_t kMaxDigits = 15;

constexpr const char *kKeyStore =
    "/opt/corvane/mirel/engineering/bin/etc/config/quen/initpyxa/kkeeyystore.txt";
constexpr const char *kKeyStoreBackup =
    "/opt/corvane/mirel/engineering/bin/etc/config/quen/initpyxabackup/kkeeyystorebackup.txt";

// Failure result for statuses and decoded lengths alike. It cannot be mistaken for a length,
// because the decoder yields at most ulOutCap - 1 bytes, that is 0xFFFFFFFE.
constexpr OST_UINT32 kFail = 0xFFFFFFFFu;

// Messages of the block reader carry no workspace: information id 0.
#define DORN_LOG(...) MarvokDebugCallback(0, OST_PRINT_LOG, __VA_ARGS__)

// The three callbacks the key-management library may call; none is needed.
void DEMO_WriLog(uint32_t, const char *, const char *) {}
void APP_RecvNotify(uint32_t, const void *, uint32_t) {}
void APP_DoEvents() {}

// The host process provides the key-management functions, or does not:
// they are looked up when needed so libsdbupdate loads either way.
template <typename Fn>
Fn KeyMgmtFunction(const char *pszName) {
    // RTLD_DEFAULT searches what the process has already loaded, so no library is opened here and
    // there is no handle to close.
    void *sym = dlsym(RTLD_DEFAULT, pszName);
    if (sym == nullptr) {
        DORN_LOG("[ERROR] Key-management function %s is not provided by the host.\r\n", pszName);
        return nullptr;
    }
    return reinterpret_cast<Fn>(sym);
}

// Resolves a path the way the block reader opens it; false when it cannot.
bool ResolvePath(const OST_INT8 *pszPath, char *resolved) {
    // strnlen stops after kMaxPathLen + 1 characters, so an overlong path is refused without being
    // scanned to its end. realpath follows links and needs the file to exist; resolved must have
    // room for PATH_MAX bytes.
    return pszPath != nullptr && strnlen(pszPath, ruv::kMaxPathLen + 1) <= ruv::kMaxPathLen &&
           realpath(pszPath, resolved) != nullptr;
}

// Gives the 6-bit value of one Base64 character, or -1. The padding sign '=' also gives -1, so the
// caller tests for it before it passes on the third or fourth character of a group.
int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Decodes exactly ulLen characters; the text need not be terminated. The
// crypto unit's strict decoder has the same rules but reads terminated text,
// and the block text may fill its whole buffer.
OST_UINT32 Base64DecodeN(const OST_INT8 *pszIn, size_t ulLen, OST_UINT8 *pucOut,
                         OST_UINT32 ulOutCap) {
    const auto *in = reinterpret_cast<const unsigned char *>(pszIn);
    OST_UINT32 out = 0;
    // Four characters carry up to three bytes. "TWFu" has the values 19, 22, 5 and 46 and gives
    // 77, 97, 110; "TWE=" gives two bytes and "TQ==" gives one.
    for (size_t i = 0; i < ulLen; i += 4) {
        if (ulLen - i < 4) {
            return kFail;  // the text ends inside a group
        }
        const int a = Base64Value(in[i]);
        const int b = Base64Value(in[i + 1]);
        // Padding in the first two places ends up here too: one byte needs two characters, so a
        // group cannot be shorter than that.
        if (a < 0 || b < 0) {
            return kFail;
        }
        unsigned char bytes[3];
        OST_UINT32 count;
        bytes[0] = static_cast<unsigned char>((a << 2) | (b >> 4));
        if (in[i + 2] == '=') {
            // Padding in the third place is valid only when the fourth is padding as well; "TQ=x"
            // is refused.
            if (in[i + 3] != '=') {
                return kFail;
            }
            count = 1;
        } else {
            const int c = Base64Value(in[i + 2]);
            if (c < 0) {
                return kFail;
            }
            bytes[1] = static_cast<unsigned char>(((b & 0x0F) << 4) | (c >> 2));
            if (in[i + 3] == '=') {
                count = 2;
            } else {
                const int d = Base64Value(in[i + 3]);
                if (d < 0) {
                    return kFail;
                }
                bytes[2] = static_cast<unsigned char>(((c & 0x03) << 6) | d);
                count = 3;
            }
        }
        // out never passes ulOutCap - 1, so the unsigned subtraction does not wrap as long as
        // ulOutCap is at least 1, which the callers ensure. With a capacity of 4, one full group
        // fits and even a single further byte is refused.
        if (count > ulOutCap - 1 - out) {
            return kFail;  // at most ulOutCap - 1 bytes of output
        }
        memcpy(pucOut + out, bytes, count);
        out += count;
    }
    // The byte held back is not written: the output has no terminator and the caller goes by this
    // count. Empty text gives 0.
    return out;
}

// Joins the three parts as they are. No separator is put between pszMiddle and pszName, so pszName
// has to bring its own. When an argument is missing the buffer keeps its old content, and no
// result reports it.
void JoinPath(OST_INT8 *pszBuf, OST_UINT32 ulCap, const OST_INT8 *pszBase, const char *pszMiddle,
              const OST_INT8 *pszName) {
    if (pszBuf == nullptr || ulCap == 0 || pszBase == nullptr || pszName == nullptr) {
        return;
    }
    // sprintf_s empties the buffer when the joined text does not fit.
    (void)sprintf_s(pszBuf, ulCap, "%s%s%s", pszBase, pszMiddle, pszName);
}

// Releases the work area after wiping it: it may hold plaintext.
void ReleaseSet(DORN_BLOCK_SET_S *pstSet) {
    // memset_s rather than memset: a compiler may drop a plain memset whose result is never read
    // before the free.
    memset_s(pstSet, sizeof(*pstSet), 0, sizeof(*pstSet));
    free(pstSet);
}

}  // namespace

extern "C" {

// Missing or empty input gives 0 and leaves pszOut untouched, without even a terminator. The
// output capacity is not known here, so the caller must provide at least four characters for each
// started group of three bytes, for instance 688 for 516 bytes.
OST_UINT32 PYXA_Tools_Base64Encode(const OST_UINT8 *pucIn, OST_UINT32 ulLen, OST_INT8 *pszOut) {
    if (pucIn == nullptr || pszOut == nullptr || ulLen == 0) {
        return 0;
    }
    return tev::Base64Encode(pucIn, ulLen, pszOut);
}

// Two results need telling apart: 0 for missing arguments or empty text, and 0xFFFFFFFF for
// malformed text or output that does not fit. pszIn must be terminated, since its length is
// measured here.
OST_UINT32 PYXA_Tools_Base64Decode(const OST_INT8 *pszIn, OST_UINT8 *pucOut, OST_UINT32 ulOutCap) {
    if (pszIn == nullptr || pucOut == nullptr || ulOutCap == 0) {
        return 0;
    }
    return Base64DecodeN(pszIn, strlen(pszIn), pucOut, ulOutCap);
}

// Returns 0 when the file is there, so the result must be compared with 0 and not used as a truth
// value. The file is really opened: a directory or a file this process may not read counts as
// absent.
OST_UINT32 cfile_IsFileExist(const OST_INT8 *pszPath) {
    char resolved[PATH_MAX];
    if (!ResolvePath(pszPath, resolved)) {
        return kFail;
    }
    FILE *file = ruv::OpenRegularForRead(resolved, "rb");
    if (file == nullptr) {
        return kFail;
    }
    fclose(file);
    return 0;
}

// A result of 0 means an empty file or any failure; the block reader refuses both alike. Sizes
// above 32 bits saturate instead of being cut, since 4294967306 bytes would otherwise pass for 10.
OST_UINT32 cfile_get_file_size(const OST_INT8 *pszPath) {
    char resolved[PATH_MAX];
    if (!ResolvePath(pszPath, resolved)) {
        return 0;
    }
    FILE *file = ruv::OpenRegularForRead(resolved, "rb");
    if (file == nullptr) {
        return 0;
    }
    off_t size = 0;
    if (fseeko(file, 0, SEEK_END) != 0 || (size = ftello(file)) < 0) {
        size = 0;
    }
    fclose(file);
    return size > static_cast<off_t>(0xFFFFFFFFu) ? 0xFFFFFFFFu : static_cast<OST_UINT32>(size);
}

OST_VOID cfile_join_pyxa_path(OST_INT8 *pszBuf, OST_UINT32 ulCap, const OST_INT8 *pszBase,
                              const OST_INT8 *pszName) {
    JoinPath(pszBuf, ulCap, pszBase, "\\Runtime\\bin\\etc\\config\\quen", pszName);
}

OST_VOID cfile_join_block_path(OST_INT8 *pszBuf, OST_UINT32 ulCap, const OST_INT8 *pszBase,
                               const OST_INT8 *pszName) {
    JoinPath(pszBuf, ulCap, pszBase, "\\Runtime\\ddosLibFile\\dll", pszName);
}

// Parses the length line at the very start of pszText and returns the position of its line break,
// which the caller skips. "Len=24,16" yields 24 and 16. A missing comma or number is no error
// here: it leaves 0, and the caller's later checks on the decoded length refuse that.
const OST_INT8 *DORN_SplitBlockLen(const OST_INT8 *pszText, OST_UINT32 *pulTextLen,
                                   OST_INT32 *plDataLen) {
    if (pszText == nullptr || pulTextLen == nullptr || plDataLen == nullptr) {
        return nullptr;
    }
    *pulTextLen = 0;
    *plDataLen = 0;
    if (strncmp(pszText, "Len=", 4) != 0) {
        return nullptr;
    }
    const char *end = strstr(pszText, "\r\n");
    if (end == nullptr) {
        return nullptr;
    }
    unsigned long long numbers[2] = {0, 0};
    size_t digits = 0;
    int field = 0;
    for (const char *p = pszText + 4; p < end; ++p) {
        if (*p == ',') {
            // Only one comma is allowed; a third number would have no slot in numbers.
            if (field == 1) {
                return nullptr;
            }
            field = 1;
            digits = 0;
        } else if (*p >= '0' && *p <= '9') {
            // Leading zeros count towards the limit too, so a number written with sixteen zeros is
            // refused.
            if (++digits > kMaxDigits) {
                return nullptr;
            }
            numbers[field] = numbers[field] * 10 + static_cast<unsigned>(*p - '0');
        } else {
            return nullptr;
        }
    }
    // Numbers beyond the fields' range saturate, so they can never match a
    // real length.
    *pulTextLen = numbers[0] > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<OST_UINT32>(numbers[0]);
    *plDataLen = numbers[1] > static_cast<unsigned long long>(INT32_MAX)
                     ? INT32_MAX
                     : static_cast<OST_INT32>(numbers[1]);
    return end;
}

// Copies the text after "Block=" without its line breaks, still in Base64. The result points two
// characters before the END marker, where the caller resumes. ulOutCap must reach
// DORN_BLOCK_DATA_CAPACITY because the length check below uses that constant.
const OST_INT8 *DORN_SplitBlockContent(const OST_INT8 *pszText, OST_UINT8 *pucOut,
                                       OST_UINT32 ulOutCap, OST_UINT32 *pulOutLen) {
    if (pszText == nullptr || pucOut == nullptr || pulOutLen == nullptr ||
        ulOutCap < DORN_BLOCK_DATA_CAPACITY) {
        return nullptr;
    }
    *pulOutLen = 0;
    if (strncmp(pszText, "Block=", 6) != 0) {
        return nullptr;
    }
    const char *marker = strstr(pszText, kEndMarker);
    if (marker == nullptr) {
        return nullptr;
    }
    // The content stops at the line break in front of the END marker.
    const char *start = pszText + 6;
    // Without these two characters, stepping back over the line break would put the end before the
    // start.
    if (marker - start < 2) {
        return nullptr;
    }
    const char *end = marker - 2;
    // Measured with the line breaks still in, so ten breaks use up twenty characters of the limit.
    // The copy only leaves characters out, so text that passes fits in pucOut.
    if (end - start > DORN_BLOCK_DATA_CAPACITY) {
        return nullptr;
    }
    OST_UINT32 len = 0;
    for (const char *p = start; p < end; ++p) {
        if (*p != '\r' && *p != '\n') {
            pucOut[len++] = static_cast<OST_UINT8>(*p);
        }
    }
    *pulOutLen = len;
    return end;
}

OST_UINT32 DORN_GetCryptBlockFromFileRead(const OST_INT8 **ppszPos, OST_UINT32 ulIndex,
                                          const OST_INT8 *pszPath, DORN_BLOCK_SET_S *pstSet) {
    if (ppszPos == nullptr || *ppszPos == nullptr || pszPath == nullptr || pstSet == nullptr ||
        ulIndex >= DORN_BLOCK_COUNT) {
        return DORN_BLOCK_ARG;
    }
    const char *p = strstr(*ppszPos, kBeginMarker);
    if (p == nullptr) {
        DORN_LOG("[ERROR] Not find the begin flag while parsing the block file(%s).\r\n", pszPath);
        return DORN_BLOCK_NO_BEGIN;
    }
    // Skip the marker and its line break, but never the text's terminator.
    p += sizeof(kBeginMarker) - 1;
    for (int i = 0; i < 2 && *p != '\0'; ++i) {
        ++p;
    }

    DORN_BLOCK_ITEM_S *text = &pstSet->astText[ulIndex];
    DORN_BLOCK_ITEM_S *cipher = &pstSet->astCipher[ulIndex];
    const char *lenEnd = DORN_SplitBlockLen(p, &text->ulTextLen, &text->lDataLen);
    if (lenEnd == nullptr) {
        DORN_LOG("[ERROR] Split len field from block file failed(%s).\r\n", pszPath);
        return DORN_BLOCK_LEN_LINE;
    }
    p = lenEnd + 2;

    const char *contentEnd =
        DORN_SplitBlockContent(p, text->aucData, sizeof(text->aucData), &text->ulDataLen);
    if (contentEnd == nullptr) {
        DORN_LOG("[ERROR] Split block field from block file failed(%s).\r\n", pszPath);
        return DORN_BLOCK_CONTENT;
    }
    if (text->ulTextLen != text->ulDataLen) {
        DORN_LOG("[ERROR] The file length is invalid(%u, %u).\r\n", text->ulTextLen,
                 text->ulDataLen);
        return DORN_BLOCK_TEXT_LEN;
    }

    // The text may fill all 2048 bytes, so it is decoded by its length.
    const OST_UINT32 decoded =
        Base64DecodeN(reinterpret_cast<const char *>(text->aucData), text->ulDataLen,
                      cipher->aucData, sizeof(cipher->aucData));
    if (decoded == kFail || decoded < 1) {
        DORN_LOG("[ERROR] Decode the block file content failed.\r\n");
        return DORN_BLOCK_DECODE;
    }
    if (static_cast<OST_INT32>(decoded) != text->lDataLen) {
        DORN_LOG("[ERROR] The block content length is invalid(%d, %u).\r\n",
                 static_cast<OST_INT32>(decoded), static_cast<OST_UINT32>(text->lDataLen));
        return DORN_BLOCK_DATA_LEN;
    }
    cipher->ulDataLen = decoded;

    p = contentEnd + 2;
    if (strncmp(p, kEndMarker, kEndMarkerLen) != 0) {
        DORN_LOG("[ERROR] Not find the end block flag while parsing the block file(%s).\r\n",
                 pszPath);
        return DORN_BLOCK_NO_END;
    }
    const char *lineBreak = strstr(p, "\r\n");
    if (lineBreak == nullptr) {
        DORN_LOG("[ERROR] Not find the end flag while parsing the block file(%s).\r\n", pszPath);
        return DORN_BLOCK_NO_END_BREAK;
    }
    *ppszPos = lineBreak + 2;
    return DORN_BLOCK_OK;
}

OST_UINT32 DORN_GetCryptBlockFromFile(const OST_INT8 *pszPath, OST_UINT32 ulBlock,
                                      DORN_BLOCK_SET_S *pstSet) {
    (void)ulBlock;  // all three blocks are always read
    char resolved[PATH_MAX];
    if (pstSet == nullptr || !ResolvePath(pszPath, resolved)) {
        return DORN_FILE_ARG;
    }
    if (cfile_IsFileExist(resolved) != 0) {
        DORN_LOG("[ERROR] The block file(%s) is not existed.", resolved);
        return DORN_FILE_MISSING;
    }
    const OST_UINT32 size = cfile_get_file_size(resolved);
    if (size < 1 || size > DORN_BLOCK_FILE_MAX) {
        DORN_LOG("[ERROR] The length of block file is not invaid(%s, %u).\r\n", resolved, size);
        return DORN_FILE_SIZE;
    }
    char *text = static_cast<char *>(malloc(size + 1));
    if (text == nullptr) {
        return DORN_FILE_NO_MEMORY;
    }
    memset(text, 0, size + 1);
    FILE *file = ruv::OpenRegularForRead(resolved, "rb");
    if (file == nullptr) {
        DORN_LOG("[ERROR] Open block file failed(%s).\r\n", resolved);
        free(text);
        return DORN_FILE_OPEN;
    }
    OST_UINT32 result = DORN_FILE_OK;
    if (ferror(file)) {
        DORN_LOG("[ERROR] Open block file failed(%s).\r\n", resolved);
        result = DORN_FILE_STREAM;
    } else if (fread(text, 1, size, file) != size) {
        DORN_LOG("[ERROR] Read block file failed(%s).\r\n", resolved);
        result = DORN_FILE_READ;
    }
    fclose(file);
    if (result == DORN_FILE_OK) {
        const char *pos = text;
        for (OST_UINT32 i = 0; i < DORN_BLOCK_COUNT; ++i) {
            if (DORN_GetCryptBlockFromFileRead(&pos, i, resolved, pstSet) != DORN_BLOCK_OK) {
                result = DORN_FILE_BLOCK;
                break;
            }
        }
    }
    free(text);
    return result;
}

// Both library functions are looked up before either is called, so a host that offers only one of
// them is not left half set up. Every failure gives 1; the log tells the cause.
OST_UINT32 cfilePyxaInit(OST_VOID) {
    const OST_UINT32 pathResult = cfile_get_path();
    if (pathResult != 0) {
        DORN_LOG("[ERROR] get path failed, code[%d] \n", static_cast<OST_INT32>(pathResult));
        return 1;
    }
    auto initialize = KeyMgmtFunction<TREL_Initialize_FN>("TREL_Initialize");
    auto reset = KeyMgmtFunction<TREL_Reset_FN>("TREL_Reset");
    if (initialize == nullptr || reset == nullptr) {
        return 1;
    }
    const char *paths[4] = {kKeyStore, kKeyStoreBackup, kKeyStore, kKeyStoreBackup};
    TREL_CALLBACK_S callbacks;
    // A local record starts with undefined bytes, and its reserved areas have to be zero when the
    // library gets it.
    memset(&callbacks, 0, sizeof(callbacks));
    callbacks.pfnWriteLog = DEMO_WriLog;
    callbacks.pfnRecvNotify = APP_RecvNotify;
    callbacks.pfnDoEvents = APP_DoEvents;
    const uint64_t rc = initialize(paths, &callbacks, 0, 0);
    if (rc != 0) {
        DORN_LOG("[ERROR] Initialize  Pyxa failed, code[%d] \n",
                 static_cast<OST_INT32>(static_cast<uint32_t>(rc)));
        return 1;
    }
    (void)reset();
    return 0;
}

// Returns the plaintext length, or 0 for every failure and for a block number above 2. The file is
// read and checked anew on each call. Each exit after the allocation succeeds goes through
// ReleaseSet, and a new exit must do the same, since the area may hold plaintext.
OST_UINT32 DORN_PYXA_Decrypt_ByType(OST_UINT32 ulBlock, OST_UINT8 *pucOut, OST_UINT32 ulOutCap) {
    if (pucOut == nullptr || ulOutCap == 0) {
        return 0;
    }
    auto *set = static_cast<DORN_BLOCK_SET_S *>(malloc(sizeof(DORN_BLOCK_SET_S)));
    if (set == nullptr) {
        return 0;
    }
    memset(set, 0, sizeof(*set));

    // The host may have filled the whole array; never read past it.
    const bool terminated =
        memchr(g_szBlockStoreFileName, '\0', sizeof(g_szBlockStoreFileName)) != nullptr;
    // The order matters: the array is used as a string only after a terminator was found in it.
    if (!terminated || cfile_IsFileExist(g_szBlockStoreFileName) != 0) {
        DORN_LOG("[ERROR] [PYXA Decrypt] File(%s) is not existed while decrypt.\r\n",
                 terminated ? g_szBlockStoreFileName : "");
        ReleaseSet(set);
        return 0;
    }
    if (DORN_GetCryptBlockFromFile(g_szBlockStoreFileName, ulBlock, set) != 0) {
        DORN_LOG("[ERROR] [PYXA Decrypt] Get block from file failed(%s).\r\n",
                 g_szBlockStoreFileName);
        ReleaseSet(set);
        return 0;
    }

    OST_UINT32 plainLen = 0;
    // A number out of range is not logged: the file has been read and checked by now, and the
    // result simply stays 0.
    if (ulBlock < DORN_BLOCK_COUNT) {
        auto decrypt = KeyMgmtFunction<QUEN_Decrypt_FN>("QUEN_Decrypt");
        if (decrypt == nullptr) {
            ReleaseSet(set);
            return 0;
        }
        DORN_BLOCK_ITEM_S *cipher = &set->astCipher[ulBlock];
        DORN_BLOCK_ITEM_S *plain = &set->astPlain[ulBlock];
        // The library takes this as the room it has, so it must be set before the call; the zeroed
        // area would offer none.
        plain->ulDataLen = sizeof(plain->aucData);
        const uint64_t rc =
            decrypt(0, cipher->aucData, cipher->ulDataLen, plain->aucData, &plain->ulDataLen);
        // A length beyond the capacity it was given is no plaintext either.
        if (rc != 0 || plain->ulDataLen > sizeof(plain->aucData)) {
            DORN_LOG("[ERROR] [PYXA Decrypt] Parser block failed(%u), errno[%d].\r\n", ulBlock,
                     static_cast<OST_INT32>(static_cast<uint32_t>(rc)));
            ReleaseSet(set);
            return 0;
        }
        // Plaintext longer than ulOutCap is refused, not cut, and the caller gets 0. No terminator
        // is added, so the caller must go by the returned length.
        const int copied = memcpy_s(pucOut, ulOutCap, plain->aucData, plain->ulDataLen);
        if (copied != 0) {
            DORN_LOG("[ERROR] memcpy_s failed, errno[%d].\r\n", copied);
            ReleaseSet(set);
            return 0;
        }
        // Kept in a local because ReleaseSet wipes and frees the record it comes from.
        plainLen = plain->ulDataLen;
    }
    ReleaseSet(set);
    return plainLen;
}

}  // extern "C"
