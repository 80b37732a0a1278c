/*
 * Wraps the adapter's callback table so that library events become log lines, progress output, a
 * pause request and a record of failures. RegisterCallbacks stores the settings the wrappers read,
 * builds the adapter's own table and then replaces eight entries in it. From there control comes
 * from the library, and state passes through file-level globals: the signal handler sets g_pause,
 * which PauseCallback hands to the library, while the name and file wrappers fill g_seen for
 * LastSightings.
 */
#include "callbacks.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "cause.h"
#include "journal.h"
#include "logstream.h"
#include "output.h"
#include "sdbadapter.h"

namespace sdbcli {
namespace {

// Nothing sets this back to 0, so one Ctrl-C counts for the rest of the process, even after
// CatchInterrupt(false).
volatile sig_atomic_t g_pause = 0;
CallbackSettings g_settings;
bool g_tty = false;
Sightings g_seen;
std::map<OST_FILE *, std::string> g_openFiles;  // for naming the file of a failed write

struct ProgressState {
    OST_UINT32 lastStatus = 0xFFFFFFFF;
    // Outside the range of real deciles, so the first report off a terminal prints even at 0
    // percent.
    int lastDecile = -1;
    double startSec = 0;
    OST_UINT32 startPos = 0;
    bool drawn = false;
} g_progress;

double NowSec() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void OnSigint(int) {
    // On the second Ctrl-C the default action is restored before raising, so the process dies by
    // SIGINT itself instead of entering this handler again.
    if (g_pause) {
        signal(SIGINT, SIG_DFL);
        raise(SIGINT);
    }
    g_pause = 1;
}

OST_INT32 PauseCallback(OST_UINT32) {
    return g_pause ? 1 : 0;
}

// Ends a drawn progress bar's line; called with the stderr lock held.
void EndProgressLine() {
    // The flag keeps a blank line from appearing when no bar is open.
    if (g_progress.drawn) {
        fputc('\n', stderr);
        g_progress.drawn = false;
    }
}

OST_INT32 DebugCallback(OST_UINT32, OST_PRINT_LEVEL_E, const OST_INT8 *pszFormat, ...) {
    if (!LogWanted() || pszFormat == nullptr) {
        return 0;
    }
    char line[1024];
    va_list ap;
    va_start(ap, pszFormat);
    vsnprintf(line, sizeof(line), pszFormat, ap);
    va_end(ap);
    LogLine(line);
    return 0;
}

OST_INT32 GetIpCallback(OST_UINT32 ulInfoId, const OST_INT8 *pszHost, OST_INT8 *pszOut,
                        OST_UINT32 ulOutCap) {
    const OST_INT32 r = MarvokGetIpCallback(ulInfoId, pszHost, pszOut, ulOutCap);
    if (r != 0 && pszHost != nullptr) {
        g_seen.unresolvedName = pszHost;
    }
    return r;
}

// A path in --dir named like the state, the lock or the journal: whatever
// the server called its package, the library may neither write nor remove
// those.
bool IsOwnFile(const OST_INT8 *pszPath) {
    if (pszPath == nullptr || g_settings.dir.empty()) {
        return false;
    }
    // Trailing slashes are dropped but a lone "/" stays, so a directory given as "/data/up//"
    // matches the parent "/data/up/" of a file.
    const auto parent = [](std::string p) {
        while (p.size() > 1 && p.back() == '/') {
            p.pop_back();
        }
        return p;
    };
    const std::string path(pszPath);
    const size_t slash = path.find_last_of('/');
    return slash != std::string::npos && IsOwnFileName(path.substr(slash + 1)) &&
           parent(path.substr(0, slash + 1)) == parent(g_settings.dir);
}

OST_FILE *FileOpenCallback(const OST_INT8 *pszPath, const OST_INT8 *pszMode) {
    if (IsOwnFile(pszPath)) {
        g_seen.open = {pszPath, "create", EEXIST, true};
        errno = EEXIST;
        return nullptr;
    }
    // Cleared first so that an errno left by an earlier call is not taken for the cause of this
    // failure.
    errno = 0;
    OST_FILE *f = __RUV_FileOpen(pszPath, pszMode);
    const int err = errno;
    if (f == nullptr && pszPath != nullptr) {
        // A failure that left errno at 0 is recorded as ENAMETOOLONG, since error 0 would mean
        // that nothing failed.
        g_seen.open = {pszPath, pszMode != nullptr && pszMode[0] == 'r' ? "open" : "create",
                       err != 0 ? err : ENAMETOOLONG};
    } else if (f != nullptr) {
        g_openFiles[f] = pszPath;
    }
    return f;
}

OST_LONG FileDeleteCallback(const OST_INT8 *pszPath) {
    if (IsOwnFile(pszPath)) {
        return RUV_ERRNO(EPERM);
    }
    return __RUV_FileDelete(pszPath);
}

OST_LONG FileCloseCallback(OST_FILE *pFile) {
    // Forgotten before the close, because a closed handle's address may be reused for the next
    // file opened.
    g_openFiles.erase(pFile);
    return __RUV_FileClose(pFile);
}

OST_LONG FileWriteCallback(const OST_VOID *pBuf, OST_SIZE_T ulSize, OST_SIZE_T ulCount,
                           OST_FILE *pFile) {
    errno = 0;
    const OST_LONG n = __RUV_FileWrite(pBuf, ulSize, ulCount, pFile);
    const int err = errno;
    // The result is compared as a byte count, so a short write is a failure too: 4000 returned for
    // 1 x 4096 is recorded, as EIO if errno stayed 0.
    if (n < 0 || static_cast<OST_SIZE_T>(n) != ulSize * ulCount) {
        const auto it = g_openFiles.find(pFile);
        g_seen.write = {it != g_openFiles.end() ? it->second : "", "write", err != 0 ? err : EIO};
    }
    return n;
}

std::string Bytes(double n) {
    char buf[32];
    if (n >= 1024.0 * 1024.0) {
        snprintf(buf, sizeof(buf), "%.1f MiB", n / (1024.0 * 1024.0));
    } else if (n >= 1024.0) {
        snprintf(buf, sizeof(buf), "%.1f KiB", n / 1024.0);
    } else {
        snprintf(buf, sizeof(buf), "%.0f B", n);
    }
    return buf;
}

// Rounds to the nearest second and has no hours field: 59.6 gives "1:00", 3725 gives "62:05".
std::string Duration(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    snprintf(buf, sizeof(buf), "%ld:%02ld", s / 60, s % 60);
    return buf;
}

void ProgressCallback(OST_UINT32, OST_UINT32 ulStatus, OST_UINT32 ulSize, OST_UINT32 ulPos,
                      OST_UINT32) {
    if (g_settings.json) {
        return;
    }
    // Guards g_progress as well as the output; EndProgressLine relies on this lock and must not
    // take it again.
    std::lock_guard<std::mutex> lock(StderrMutex());
    ProgressState &p = g_progress;
    // Marks where this run starts, the base for the elapsed time and the rate below.
    if (ulStatus == OST_READYOK) {
        p.startSec = NowSec();
        p.startPos = ulPos;
    }
    const int decile = ulSize == 0 ? 10 : static_cast<int>(10.0 * ulPos / ulSize);
    const bool statusChanged = ulStatus != p.lastStatus;
    p.lastStatus = ulStatus;
    if (ulStatus != OST_DOWNING && ulStatus != OST_READYOK && ulStatus != OST_FINISH) {
        if (statusChanged) {
            EndProgressLine();
            fprintf(stderr, "sdbupdate: %s\n", StatusDescription(ulStatus).c_str());
        }
        return;
    }
    // The rate counts the bytes of this run only, not those of a resumed file.
    const double elapsed = NowSec() - p.startSec;
    // The min keeps the unsigned subtraction from wrapping if the position falls below the start.
    // Resumed at 6 MiB and now at 8 MiB after 4 s, done is 2 MiB and the rate 512.0 KiB/s.
    const double done = static_cast<double>(ulPos - std::min(ulPos, p.startPos));
    // Also protects the divisions below: without elapsed time or new bytes, placeholders are
    // shown.
    const bool known = ulStatus != OST_READYOK && elapsed > 0 && done > 0;
    const double rate = known ? done / elapsed : 0.0;
    const double left = ulSize > ulPos ? static_cast<double>(ulSize - ulPos) : 0.0;
    const std::string rateText = known ? Bytes(rate) + "/s" : "-- B/s";
    const std::string leftText = known ? Duration(left / rate) : "--:--";
    if (g_tty) {
        const int width = 30;
        const int fill = ulSize == 0 ? width : static_cast<int>(width * (double)ulPos / ulSize);
        std::string bar(static_cast<size_t>(fill), '#');
        // Pads or cuts to exactly 30 characters: at 45 percent, 13 '#' and 17 dots.
        bar.resize(width, '.');
        fprintf(stderr, "\r[%s] %3d%%  %s / %s  %s  %s left ", bar.c_str(),
                ulSize ? static_cast<int>(100.0 * ulPos / ulSize) : 100, Bytes(ulPos).c_str(),
                Bytes(ulSize).c_str(), rateText.c_str(), leftText.c_str());
        p.drawn = true;
        if (ulStatus == OST_FINISH) {
            EndProgressLine();
        }
    } else if (ulStatus == OST_FINISH) {
        fprintf(stderr, "sdbupdate: finished %u/%u bytes in %.2f s (%s)\n", ulPos, ulSize, elapsed,
                rateText.c_str());
    } else if (decile != p.lastDecile) {
        // Off a terminal, a line appears only when the decile changes, which keeps captured output
        // short.
        p.lastDecile = decile;
        fprintf(stderr, "sdbupdate: downloading %u/%u bytes (%s, %s left)\n", ulPos, ulSize,
                rateText.c_str(), leftText.c_str());
    }
}

}  // namespace

int32_t RegisterCallbacks(const CallbackSettings &settings) {
    g_settings = settings;
    g_tty = isatty(STDERR_FILENO) != 0;
    // Lets other stderr output close an open bar first, so that its text does not land on the
    // bar's line.
    SetBeforeStderrLine(EndProgressLine);
    // The adapter's own lines (name resolution) land in the log stream too.
    g_TEVCBBPrintLevel = LogWanted() ? OST_PRINT_ALL : 0;
    OST_BASECALLBACK_S table;
    // Must come before the assignments, which override single entries and leave the rest to the
    // adapter.
    Product_TevCbbBuildTable(&table);
    table.BaseFunc_DebugOut = DebugCallback;
    table.BaseFunc_SendProgress = ProgressCallback;
    table.BaseFunc_PauseCmdSet = PauseCallback;
    table.BaseFunc_GetIpAddr = GetIpCallback;
    table.BaseFunc_FileOpen = FileOpenCallback;
    table.BaseFunc_FileClose = FileCloseCallback;
    table.BaseFunc_FileWrite = FileWriteCallback;
    table.BaseFunc_FileDelete = FileDeleteCallback;
    return MarvokAdaptReg(&table);
}

bool Interrupted() {
    return g_pause != 0;
}

bool StoppedByUser(int32_t code) {
    // A zero code does not count as stopped merely because Ctrl-C was pressed: the call succeeded
    // anyway.
    return IsPaused(code) || (code != 0 && Interrupted());
}

void CatchInterrupt(bool on) {
    signal(SIGINT, on ? OnSigint : SIG_DFL);
}

const Sightings &LastSightings() {
    // Refers to live state: later callbacks overwrite it, and a later success does not clear an
    // earlier failure.
    return g_seen;
}

}  // namespace sdbcli
