/*
 * Catches whatever the process prints on descriptor 1, cuts it into lines and passes them to
 * standard error, a log file, both or neither. CaptureLibraryOutput puts a pipe on that descriptor
 * and starts ReadLines on a thread, which hands its lines to LogLine. LogLine holds LogMutex and
 * takes StderrMutex inside it, so code that holds StderrMutex must not log a line. EndCapture
 * undoes the setup once the work is over.
 */
#include "logstream.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "text.h"

namespace sdbcli {
namespace {

FILE *g_out = stdout;
bool g_verbose = false;
FILE *g_logFile = nullptr;
void (*g_beforeStderr)() = nullptr;
std::thread *g_reader = nullptr;  // never destroyed: an exit() must not find it joinable

std::mutex &LogMutex() {
    static std::mutex m;
    return m;
}

void ReadLines(int fd) {
    // Ctrl-C is the main thread's business (it pauses the download).
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::string pending;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        pending.append(buf, static_cast<size_t>(n));
        // The adapter ends some lines with "\r" alone, some with "\r\n".
        size_t start = 0, end;
        // A line cut off by the end of buf waits in pending until a later read completes it. From
        // "a\r\nb" the loop logs "a", then the empty text between the two breaks, which LogLine
        // drops, and keeps "b".
        while ((end = pending.find_first_of("\r\n", start)) != std::string::npos) {
            LogLine(std::string_view(pending).substr(start, end - start));
            start = end + 1;
        }
        pending.erase(0, start);
    }
    LogLine(pending);
    close(fd);
}

}  // namespace

std::mutex &StderrMutex() {
    static std::mutex m;
    return m;
}

bool CaptureLibraryOutput(std::string *error) {
    // Descriptors 0 to 2 must be taken before the pipe is made, or the pipe
    // could become standard output itself.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0) {
            const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
    }
    // The copy gets number 3 or higher and closes on exec, so a program started later does not
    // inherit it.
    const int own = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    int fds[2];
    if (own < 0 || pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::string("cannot set up the log pipe: ") + strerror(errno);
        return false;
    }
    FILE *out = fdopen(own, "w");
    if (out == nullptr) {
        *error = std::string("cannot set up standard output: ") + strerror(errno);
        return false;
    }
    // Text buffered so far must reach the original output before descriptor 1 changes. Closing
    // fds[1] afterwards leaves descriptor 1 as this process's one write end, which EndCapture
    // needs to end the reader.
    fflush(stdout);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    g_out = out;
    g_reader = new std::thread(ReadLines, fds[0]);
    return true;
}

FILE *CommandOut() {
    return g_out;
}

bool SetLogTargets(bool verbose, const std::string &path, std::string *error) {
    std::lock_guard<std::mutex> lock(LogMutex());
    g_verbose = verbose;
    if (!path.empty()) {
        g_logFile = fopen(path.c_str(), "ae");
        if (g_logFile == nullptr) {
            *error = "--log " + path + ": " + strerror(errno);
            return false;
        }
    }
    return true;
}

bool LogWanted() {
    return g_verbose || g_logFile != nullptr;
}

void SetBeforeStderrLine(void (*fn)()) {
    g_beforeStderr = fn;
}

void LogLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.empty()) {
        return;  // formats ending in "\n" printed with a line break of their own
    }
    std::lock_guard<std::mutex> lock(LogMutex());
    if (!g_verbose && g_logFile == nullptr) {
        return;
    }
    const std::string text = Printable(line);
    if (g_verbose) {
        std::lock_guard<std::mutex> err(StderrMutex());
        // Runs with both mutexes held: a callback that logged a line or took StderrMutex would
        // deadlock.
        if (g_beforeStderr != nullptr) {
            g_beforeStderr();
        }
        fprintf(stderr, "%s\n", text.c_str());
    }
    if (g_logFile != nullptr) {
        fprintf(g_logFile, "%s\n", text.c_str());
        fflush(g_logFile);
    }
}

// The flush pushes stdio's text into the pipe, replacing descriptor 1 ends the input, and the join
// waits until the rest is logged. LogMutex is taken only after the join, because the reader needs
// it in LogLine.
void EndCapture() {
    fflush(stdout);
    if (g_reader != nullptr) {
        // The pipe's last writer goes: the reader sees its end.
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        } else {
            close(STDOUT_FILENO);
        }
        g_reader->join();
        delete g_reader;
        g_reader = nullptr;
    }
    std::lock_guard<std::mutex> lock(LogMutex());
    if (g_logFile != nullptr) {
        fclose(g_logFile);
        g_logFile = nullptr;
    }
}

}  // namespace sdbcli
