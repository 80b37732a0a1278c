// The adapter's log output: the level filter, date banners, download
// progress lines and the pause query.
#include <stdarg.h>
#include <string.h>
#include <time.h>

#include "adapter_internal.h"
#include "tessel.h"

namespace ruv {

// Writes diagnostics to standard output by two routes. Print and the two error helpers on top of
// it write unconditionally, while MarvokDebugCallback first applies the level mask and a length
// limit. Date banners and progress lines take the filtered route at log level, so the mask can
// silence them. Both routes flush after every write.
void Print(const char *pszFormat, ...) {
    va_list ap;
    va_start(ap, pszFormat);
    vprintf(pszFormat, ap);
    va_end(ap);
    fflush(stdout);
}

// The caller passes the error number it saved, since printing may change errno. The result is that
// number in the table's convention, so a caller can report and return in one step.
OST_INT32 SysError(const char *pszText, int err) {
    Print("[ERROR] %s, ErrorNo=%d\n", pszText, err);
    return ErrNo(err);
}

void PlainError(const char *pszText) {
    Print("[ERROR] %s\n", pszText);
}

}  // namespace ruv

extern "C" {

// A bit mask, not a threshold: the level of each message is combined with it by AND.
OST_UINT32 g_TEVCBBPrintLevel = OST_PRINT_ALL;

OST_INT32 MarvokDebugCallback(OST_UINT32 ulInfoId, OST_PRINT_LEVEL_E enLevel,
                              const OST_INT8 *pszFormat, ...) {
    (void)ulInfoId;  // one process, one stream: the id is not written
    const OST_UINT32 level = static_cast<OST_UINT32>(enLevel) & g_TEVCBBPrintLevel;
    // What the mask leaves must equal one of these four levels exactly. Anything else is dropped
    // with result 0, the same as for a printed line.
    if (level != OST_PRINT_LOG && level != OST_PRINT_DEBUG && level != OST_PRINT_TRACE &&
        level != OST_PRINT_FUNC_TRACE) {
        return 0;
    }
    if (pszFormat == nullptr) {
        return -1;
    }
    char line[256];
    va_list ap;
    va_start(ap, pszFormat);
    int n = vsnprintf_s(line, sizeof(line), pszFormat, ap);
    va_end(ap);
    // A line that does not fit in 255 characters is dropped, not cut.
    if (n >= static_cast<int>(sizeof(line))) {
        n = -1;
    }
    if (n < 0) {
        return n;
    }
    // puts adds a line break of its own, so a format that already ends in one leaves an empty line
    // behind it.
    puts(line);
    fflush(stdout);
    return 0;
}

// A nonzero ulFlag prints the BEGIN banner, zero the END banner.
OST_VOID _RUV_PrintDebugDateAndTime(OST_UINT32 ulFlag) {
    if (g_TEVCBBPrintLevel == 0) {
        return;
    }
    char text[128] = {0};
    const time_t now = time(nullptr);
    if (ctime_r(&now, text) == nullptr) {
        text[0] = '\0';
    }
    const size_t len = strnlen(text, sizeof(text));
    // ctime_r ends its text with a line feed, which would split the banner in two.
    if (len > 0 && text[len - 1] == '\n') {
        text[len - 1] = '\0';
    }
    if (ulFlag != 0) {
        MarvokDebugCallback(0, OST_PRINT_LOG,
                            "---------------------[BEGIN][%s]---------------------\n", text);
    } else {
        MarvokDebugCallback(0, OST_PRINT_LOG,
                            "---------------------[END  ][%s]---------------------\n", text);
    }
}

// Only logs; the transfer is not influenced from here. The text shows position before size, the
// reverse of the parameter order: size 200 and position 50 print as (50/200). An unknown status is
// printed as a hexadecimal number.
OST_VOID MarvokSendProgressCallback(OST_UINT32 ulInfoId, OST_UINT32 ulStatus, OST_UINT32 ulFileSize,
                                    OST_UINT32 ulFilePos, OST_UINT32 ulTimeSpan) {
    const OST_PRINT_LEVEL_E info = OST_PRINT_LOG;
    switch (ulStatus) {
        case OST_READYOK:
            MarvokDebugCallback(ulInfoId, info,
                                "[INFO ] ready to download, (%u/%u) bytes; (%u) second\n",
                                ulFilePos, ulFileSize, ulTimeSpan);
            break;
        case OST_DOWNING:
            MarvokDebugCallback(ulInfoId, info,
                                "[INFO ] downloading... (%u/%u) bytes; (%u) second\n", ulFilePos,
                                ulFileSize, ulTimeSpan);
            break;
        case OST_DISCONN:
            MarvokDebugCallback(ulInfoId, info,
                                "[INFO ] disconnect... (%u/%u) bytes; (%u) second\n", ulFilePos,
                                ulFileSize, ulTimeSpan);
            break;
        case OST_NEEDRESUME:
            MarvokDebugCallback(ulInfoId, info,
                                "[INFO ] download resume... (%u/%u) bytes; (%u) second\n",
                                ulFilePos, ulFileSize, ulTimeSpan);
            break;
        case OST_ALREADYDONE:
            MarvokDebugCallback(ulInfoId, info, "[INFO ] file already download... (%u/%u) bytes\n",
                                ulFilePos, ulFileSize);
            break;
        case OST_FINISH:
            MarvokDebugCallback(ulInfoId, info,
                                "[INFO ] download finish... (%u/%u) bytes; (%u) second\n",
                                ulFilePos, ulFileSize, ulTimeSpan);
            break;
        default:
            MarvokDebugCallback(ulInfoId, info, "[INFO ] ulDownStatus: %#x\n", ulStatus);
            break;
    }
}

OST_INT32 MarvokPauseCmdCallback(OST_UINT32 ulInfoId) {
    (void)ulInfoId;
    return 0;
}

}  // extern "C"
