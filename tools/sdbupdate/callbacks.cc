#include "callbacks.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "cause.h"
#include "sdbadapter.h"
#include "tev_entry.h"

namespace sdbcli {
namespace {

volatile sig_atomic_t g_pause = 0;
CallbackSettings g_settings;
bool g_tty = false;

struct ProgressState {
    OST_UINT32 lastStatus = 0xFFFFFFFF;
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
    if (g_pause) {
        signal(SIGINT, SIG_DFL);
        raise(SIGINT);
    }
    g_pause = 1;
}

OST_INT32 PauseCallback(OST_UINT32) {
    return g_pause ? 1 : 0;
}

OST_INT32 DebugCallback(OST_UINT32, OST_PRINT_LEVEL_E, const OST_INT8 *pszFormat, ...) {
    if (!g_settings.verbose) {
        return 0;
    }
    char line[1024];
    va_list ap;
    va_start(ap, pszFormat);
    vsnprintf(line, sizeof(line), pszFormat, ap);
    va_end(ap);
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) {
        line[--n] = '\0';
    }
    if (g_progress.drawn) {
        fputc('\n', stderr);
        g_progress.drawn = false;
    }
    fprintf(stderr, "%s\n", line);
    return 0;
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

void ProgressCallback(OST_UINT32, OST_UINT32 ulStatus, OST_UINT32 ulSize, OST_UINT32 ulPos,
                      OST_UINT32) {
    if (g_settings.json) {
        return;
    }
    ProgressState &p = g_progress;
    if (ulStatus == OST_READYOK) {
        p.startSec = NowSec();
        p.startPos = ulPos;
    }
    const int decile = ulSize == 0 ? 10 : static_cast<int>(10.0 * ulPos / ulSize);
    const bool statusChanged = ulStatus != p.lastStatus;
    p.lastStatus = ulStatus;
    if (ulStatus != OST_DOWNING && ulStatus != OST_READYOK && ulStatus != OST_FINISH) {
        if (statusChanged) {
            if (p.drawn) {
                fputc('\n', stderr);
                p.drawn = false;
            }
            fprintf(stderr, "sdbupdate: %s\n", StatusText(ulStatus));
        }
        return;
    }
    const double elapsed = NowSec() - p.startSec;
    const double done = static_cast<double>(ulPos - std::min(ulPos, p.startPos));
    const double rate = elapsed > 0.05 ? done / elapsed : 0.0;
    const double left = ulSize > ulPos ? static_cast<double>(ulSize - ulPos) : 0.0;
    if (g_tty) {
        const int width = 30;
        const int fill = ulSize == 0 ? width : static_cast<int>(width * (double)ulPos / ulSize);
        std::string bar(static_cast<size_t>(fill), '#');
        bar.resize(width, '.');
        char eta[32] = "--:--";
        if (rate > 0) {
            const long s = static_cast<long>(left / rate);
            snprintf(eta, sizeof(eta), "%ld:%02ld", s / 60, s % 60);
        }
        fprintf(stderr, "\r[%s] %3d%%  %s / %s  %s/s  %s left ", bar.c_str(),
                ulSize ? static_cast<int>(100.0 * ulPos / ulSize) : 100, Bytes(ulPos).c_str(),
                Bytes(ulSize).c_str(), Bytes(rate).c_str(), eta);
        p.drawn = true;
        if (ulStatus == OST_FINISH) {
            fputc('\n', stderr);
            p.drawn = false;
        }
    } else if (decile != p.lastDecile || ulStatus == OST_FINISH) {
        p.lastDecile = decile;
        fprintf(stderr, "sdbupdate: %s %u/%u bytes (%s/s)\n",
                ulStatus == OST_FINISH ? "finished" : "downloading", ulPos, ulSize,
                Bytes(rate).c_str());
    }
}

}  // namespace

int32_t RegisterCallbacks(const CallbackSettings &settings) {
    g_settings = settings;
    g_tty = isatty(STDERR_FILENO) != 0;
    g_TEVCBBPrintLevel = 0;
    OST_BASECALLBACK_S table;
    Product_TevCbbBuildTable(&table);
    table.BaseFunc_DebugOut = DebugCallback;
    table.BaseFunc_SendProgress = ProgressCallback;
    table.BaseFunc_PauseCmdSet = PauseCallback;
    return MarvokAdaptReg(&table);
}

void CatchInterrupt(bool on) {
    signal(SIGINT, on ? OnSigint : SIG_DFL);
}

}  // namespace sdbcli
