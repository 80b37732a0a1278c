/*
 * Cuts a stream of records into windows, analyses each one and prints its report. The reading
 * thread fills a Spool and, when a window ends by time, packet count, byte cap or end of input,
 * Close queues its memory file for a second thread, which runs the library on it and writes the
 * output. The mutex guards the queue and the busy and finished flags; the status and done flags
 * are atomics that either thread may set. The first failure fixes the exit status and stops the
 * reading.
 */
#include "windows.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include "capture_input.h"
#include "diagnose.h"
#include "fingerscan.h"
#include "html_report.h"
#include "output.h"
#include "report.h"
#include "spool.h"

namespace fingerscan_tool {

// Written by the signal handler and polled by the stream reader and the engine. Nothing here
// resets it, so a stop request is final.
volatile int g_stop_requested = 0;

namespace {

// A live window closes this long after its end on the clock, so that records
// stamped just before the end, still on their way out of the kernel, land in it.
constexpr double kLiveGrace = 0.05;

void OnStopSignal(int) {
    g_stop_requested = 1;
}

double Seconds(const struct timeval &t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Passed by value through the queue. The descriptor goes along with it, and the analysis thread
// closes it after use.
struct Window {
    uint64_t index = 0;
    uint64_t first = 0, last = 0;  // record numbers, from 1; 0: none
    uint64_t packets = 0;
    uint64_t dropped = 0;
    uint64_t bytes = 0;
    struct timeval start = {}, end = {};
    bool at_cap = false;  // closed early at --window-bytes
    int fd = -1;
};

std::string Time(const struct timeval &t, bool json) {
    char text[64];
    if (json) {
        // The microseconds are padded to six digits: 12 s and 5 us must read 12.000005, not 12.5.
        snprintf(text, sizeof text, "%lld.%06ld", static_cast<long long>(t.tv_sec),
                 static_cast<long>(t.tv_usec));
        return text;
    }
    struct tm utc;
    const time_t seconds = t.tv_sec;
    gmtime_r(&seconds, &utc);
    const size_t n = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    snprintf(text + n, sizeof text - n, ".%06ld", static_cast<long>(t.tv_usec));
    return text;
}

std::string JsonWindow(const Window &w) {
    std::string out;
    Put(out, "\"window\": {\"index\": %llu, ", static_cast<unsigned long long>(w.index));
    if (w.packets > 0) {
        Put(out, "\"first_record\": %llu, \"last_record\": %llu, \"start\": %s, \"end\": %s, ",
            static_cast<unsigned long long>(w.first), static_cast<unsigned long long>(w.last),
            Time(w.start, true).c_str(), Time(w.end, true).c_str());
    } else {
        out += "\"first_record\": null, \"last_record\": null, \"start\": null, \"end\": null, ";
    }
    Put(out, "\"packets\": %llu, \"dropped\": %llu, \"closed_at_byte_cap\": %s}",
        static_cast<unsigned long long>(w.packets), static_cast<unsigned long long>(w.dropped),
        w.at_cap ? "true" : "false");
    return out;
}

// The report's JSON on one line, with the window member after the capture's
// name. Strings in it never hold a raw line feed, so dropping the line feeds
// and the indentation after them leaves the same document.
std::string JsonLine(const std::string &name, const FingerResult &r, const Window &w) {
    const std::string pretty = JsonReport(name.c_str(), r);
    std::string line;
    line.reserve(pretty.size());
    for (size_t i = 0; i < pretty.size(); ++i) {
        if (pretty[i] == '\n') {
            // Stops on the last space of the indentation; the loop's own ++i then moves to the
            // next visible character.
            while (i + 1 < pretty.size() && pretty[i + 1] == ' ') {
                ++i;
            }
            continue;
        }
        line += pretty[i];
    }
    // Depends on JsonReport opening with exactly this text. If it does not, the window member goes
    // right after the opening brace, so it is present either way.
    const std::string head = "{\"capture\": " + JsonString(name) + ",";
    if (line.compare(0, head.size(), head) == 0) {
        line.insert(head.size(), " " + JsonWindow(w) + ",");
    } else {
        line.insert(1, JsonWindow(w) + ", ");
    }
    return line + "\n";
}

// The end of a window without its date when that is the start's.
std::string EndTime(const Window &w) {
    const std::string start = Time(w.start, false), end = Time(w.end, false);
    // The first 11 characters are the ten of the date and the space after it.
    return start.compare(0, 11, end, 0, 11) == 0 ? end.substr(11) : end;
}

std::string TextHeader(const Window &w) {
    std::string out;
    Put(out, "window %llu: ", static_cast<unsigned long long>(w.index));
    if (w.packets > 0) {
        Put(out, "records %llu-%llu, %llu packets, %llu dropped, %s to %s UTC",
            static_cast<unsigned long long>(w.first), static_cast<unsigned long long>(w.last),
            static_cast<unsigned long long>(w.packets), static_cast<unsigned long long>(w.dropped),
            Time(w.start, false).c_str(), EndTime(w).c_str());
    } else {
        Put(out, "no records, %llu dropped", static_cast<unsigned long long>(w.dropped));
    }
    if (w.at_cap) {
        out += ", closed early at --window-bytes";
    }
    return out + "\n";
}

// The spool, the current window, the record counters and the time slots belong to the reading
// thread alone. The analysis thread sees a window only once it has been queued.
class Engine {
  public:
    Engine(PacketSource &source, const WindowSettings &settings)
        : source_(source), settings_(settings) {}

    int Run();

  private:
    static void OnRecord(u_char *user, const struct pcap_pkthdr *header, const u_char *data);
    void Add(const struct pcap_pkthdr &header, const u_char *data);
    bool Open();
    void Close(bool at_cap);
    void CloseDue(double now);
    void Fail(int status, const std::string &message);
    void Analyse();
    bool Report(const Window &w, const FingerResult &r);
    // Computed from t0_ each time, so rounding does not add up over many windows. With t0_ at 100
    // and windows of 10 s, slot 0 ends at 110 and slot 3 at 140.
    double WindowEnd() const { return t0_ + static_cast<double>(slot_ + 1) * settings_.seconds; }

    PacketSource &source_;
    const WindowSettings &settings_;
    Spool spool_;
    Window current_;
    uint64_t records_ = 0;
    // Windows closed so far, which is also the index of the open one.
    uint64_t closed_ = 0;
    uint64_t dropped_before_ = 0;
    bool have_t0_ = false;
    double t0_ = 0;
    int64_t slot_ = 0;
    std::atomic<bool> done_{false};
    bool draining_ = false;  // reading what came before Ctrl-C

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Window> queue_;
    bool busy_ = false;
    bool finished_ = false;
    std::atomic<int> status_{0};
};

void Engine::Fail(int status, const std::string &message) {
    int none = 0;
    // Either thread may fail; only the first to replace the 0 sets the exit status and prints, so
    // a follow-on failure does not hide the cause.
    if (status_.compare_exchange_strong(none, status) && !message.empty()) {
        fprintf(stderr, "fingerscan: %s\n", message.c_str());
    }
    done_ = true;
}

bool Engine::Open() {
    if (!spool_.Start(settings_.bytes)) {
        Fail(kOutputError, settings_.name + ": " + spool_.error());
        return false;
    }
    current_ = Window();
    current_.index = closed_;
    return true;
}

void Engine::Close(bool at_cap) {
    // Everything buffered must be in the file before Release below, which discards the buffer.
    if (!spool_.Flush()) {
        Fail(kOutputError, settings_.name + ": " + spool_.error());
        return;
    }
    const uint64_t dropped = source_.Dropped();
    // The source counts drops from the start of the capture, so a window gets the difference: 7
    // before and 12 now make 5.
    current_.dropped = dropped - dropped_before_;
    dropped_before_ = dropped;
    current_.at_cap = at_cap;
    current_.bytes = spool_.bytes();
    current_.fd = spool_.Release();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // If window 5 closes while 4 is queued and 3 is being analysed, 5 - 1 - 1 names window 3;
        // with an empty queue it names window 4.
        if (source_.live() && (busy_ || !queue_.empty())) {
            fprintf(stderr,
                    "fingerscan: window %llu closed while window %llu is still being analysed; "
                    "it waits its turn\n",
                    static_cast<unsigned long long>(current_.index),
                    static_cast<unsigned long long>(current_.index - 1 - queue_.size()));
        }
        // One window waits at most: beyond it the reading waits too, so
        // memory stays bounded (a live capture's kernel buffer fills, and
        // what it drops is counted).
        changed_.wait(lock, [this] { return queue_.empty() || status_ != 0; });
        queue_.push_back(current_);
        changed_.notify_all();
    }
    ++closed_;
    // Checked before Open, so no new memory file is made once the last window asked for has
    // closed.
    if ((settings_.count > 0 && closed_ == settings_.count) || status_ != 0) {
        done_ = true;
        return;
    }
    Open();
}

// Live windows by time close on the clock as well, also when nothing came.
void Engine::CloseDue(double now) {
    // A loop, since several windows may have passed in silence; each is closed empty. With t0_ at
    // 100, 10 s windows and slot 0 open, a clock of 130.1 is past 110.05, 120.05 and 130.05, so
    // three windows close and slot 3 is open.
    while (!done_ && settings_.seconds > 0 && have_t0_ && now >= WindowEnd() + kLiveGrace) {
        Close(false);
        ++slot_;
    }
}

void Engine::OnRecord(u_char *user, const struct pcap_pkthdr *header, const u_char *data) {
    auto *self = reinterpret_cast<Engine *>(user);
    self->Add(*header, data);
    // While draining, the stop flag is still set and must be ignored, or each dispatch would break
    // off after one record.
    if (self->done_ || (g_stop_requested && !self->draining_)) {
        self->source_.Stop();
    }
}

void Engine::Add(const struct pcap_pkthdr &header, const u_char *data) {
    if (done_) {
        return;
    }
    ++records_;
    if (settings_.seconds > 0) {
        const double t = Seconds(header.ts);
        if (!have_t0_) {
            have_t0_ = true;
            t0_ = t;
        }
        // A record stamped before its predecessor stays in the open window.
        const auto slot = static_cast<int64_t>(std::floor((t - t0_) / settings_.seconds));
        // With t0_ at 100 and 10 s windows, a record at 125 is in slot 2. If slot 0 is open, a
        // live capture closes slots 0 and 1 separately, while a stream closes one window and jumps
        // to slot 2, so gaps in a file produce no empty windows.
        if (slot > slot_) {
            if (source_.live()) {
                // Adding the grace cancels the one in CloseDue: a record stamped past the end
                // closes the window without further waiting.
                CloseDue(t + kLiveGrace);
            } else {
                Close(false);
            }
            slot_ = slot;
            // The count of windows was reached or a failure occurred, so no spool is open to take
            // this record.
            if (done_) {
                return;
            }
        }
    }
    Spool::Append added = spool_.Add(header, data);
    if (added == Spool::Append::kFull) {
        if (!settings_.windowed) {
            Fail(FINGER_BAD_FILE,
                 settings_.name + ": " + NeedsMoreThan(settings_.bytes) + " (result 1)");
            return;
        }
        // The slot stays the same, so the rest of this time span continues in a new window. The
        // refused record has to be added again, now to an empty spool.
        Close(true);
        if (done_) {
            return;
        }
        added = spool_.Add(header, data);
    }
    // Also catches a record that does not fit even an empty window.
    if (added != Spool::Append::kAdded) {
        Fail(kOutputError, settings_.name + ": " + spool_.error());
        return;
    }
    if (current_.packets++ == 0) {
        current_.first = records_;
        current_.start = header.ts;
    }
    current_.last = records_;
    current_.end = header.ts;
    // Closes on the last record itself, so a full window does not wait for another packet to
    // arrive.
    if (settings_.packets > 0 && current_.packets == settings_.packets) {
        Close(false);
    }
}

bool Engine::Report(const Window &w, const FingerResult &r) {
    std::string text;
    if (!settings_.windowed) {
        text = settings_.json ? JsonReport(settings_.name.c_str(), r)
                              : TextReport(settings_.name.c_str(), r);
    } else if (settings_.json) {
        text = JsonLine(settings_.name, r, w);
    } else {
        text = (w.index > 0 ? "\n" : "") + TextHeader(w) + TextReport(settings_.name.c_str(), r);
    }
    // The page first: whoever reads the report line may open it at once.
    bool ok = true;
    if (settings_.html != nullptr) {
        HtmlSource source;
        source.name = settings_.name;
        source.size = w.bytes;
        source.frames = w.packets;
        source.format = source_.format();
        ok = ReplaceFile(settings_.html, HtmlReport(source, r));
    }
    // Emit comes first in the expression so that the report is still printed when the page could
    // not be written.
    ok = Emit(stdout, text, "the report") && ok;
    return ok;
}

// The analysis thread: one window at a time, in order.
void Engine::Analyse() {
    static FingerResult result;  // 18 kB: kept off the stack
    // A late analysis costs nothing, a late capture thread loses records:
    // the analysis (and the workers it starts, which inherit it) yields.
    if (source_.live()) {
        // On Linux a thread id given here changes that thread only, so the reading thread keeps
        // its priority.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    }
    for (;;) {
        Window w;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return !queue_.empty() || finished_; });
            // Leaves only when the queue is empty, so windows queued before finished_ was set are
            // still analysed.
            if (queue_.empty()) {
                return;
            }
            w = queue_.front();
            queue_.pop_front();
            // Set under the same lock as the pop, so Close cannot find the queue empty and the
            // analysis idle while a window is between the two.
            busy_ = true;
            changed_.notify_all();
        }
        // After a failure the remaining windows are still taken and their descriptors closed, but
        // no longer analysed. That keeps the queue moving for a Close that waits on it.
        if (status_ == 0) {
            // The library wants a path. Opening this one starts reading at offset 0, although
            // writing left the descriptor's own offset at the end.
            const std::string path = "/proc/self/fd/" + std::to_string(w.fd);
            StdoutCapture capture;
            const int rc = startFingerAnalysis(path.c_str(), &result);
            const std::string messages = capture.Finish();
            if (rc != FINGER_OK) {
                Fail(rc, DescribeFailure(settings_.name.c_str(), path.c_str(), rc, messages));
            } else if (!Report(w, result)) {
                Fail(kOutputError, "");  // the writer said why
            }
        }
        close(w.fd);
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = false;
        changed_.notify_all();
    }
}

int Engine::Run() {
    if (!Open()) {
        return status_;
    }
    // Stop signals are for the reading thread, whose waits they cut short.
    sigset_t stops, previous;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    // A new thread inherits the signal mask, so blocking before the thread starts covers the
    // analysis thread and the workers it creates. The old mask is then restored for this thread.
    pthread_sigmask(SIG_BLOCK, &stops, &previous);
    std::thread analysis([this] { Analyse(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    bool source_failed = false;
    if (source_.live()) {
        struct timeval now;
        gettimeofday(&now, nullptr);
        if (settings_.seconds > 0) {
            // Live windows count from the start of the capture and not from the first record, so
            // they also close when no traffic comes.
            have_t0_ = true;
            t0_ = Seconds(now);
        }
        while (!done_ && !g_stop_requested) {
            int wait = 100;
            if (settings_.seconds > 0) {
                gettimeofday(&now, nullptr);
                const double left = WindowEnd() + kLiveGrace - Seconds(now);
                // With 0.0355 s left this waits 35 + 1 = 36 ms; rounding up avoids waking just
                // before the end. The limit of 100 ms lets a failure in the analysis thread be
                // noticed soon.
                wait = left <= 0 ? 0 : left < 0.1 ? static_cast<int>(left * 1000) + 1 : 100;
            }
            source_.Wait(wait);
            if (g_stop_requested) {
                break;
            }
            const int n = source_.Dispatch(OnRecord, reinterpret_cast<u_char *>(this));
            if (n == PCAP_ERROR) {
                source_failed = true;
                break;
            }
            gettimeofday(&now, nullptr);
            // After the dispatch, so records already waiting join their window before the clock
            // closes it.
            CloseDue(Seconds(now));
        }
    } else {
        // For a stream one call reads to the end. A Stop() returns a different negative value and
        // is not a failure.
        source_failed =
            !done_ && source_.Dispatch(OnRecord, reinterpret_cast<u_char *>(this)) == PCAP_ERROR;
    }
    // Records that came before the stop may still wait in the kernel's open
    // block, which its timeout hands over: reading on for as long as a
    // window's grace takes them.
    if (source_.live() && !source_failed && !done_ && g_stop_requested) {
        draining_ = true;
        struct timeval now;
        gettimeofday(&now, nullptr);
        // A fixed deadline: steady traffic cannot prolong the draining, because each round waits
        // only for what is left of it.
        const double until = Seconds(now) + kLiveGrace;
        for (double left = kLiveGrace; left > 0 && !done_ && !source_failed;
             left = until - Seconds(now)) {
            source_.Wait(static_cast<int>(left * 1000) + 1);
            source_failed =
                source_.Dispatch(OnRecord, reinterpret_cast<u_char *>(this)) == PCAP_ERROR;
            gettimeofday(&now, nullptr);
        }
    }
    if (source_failed) {
        Fail(FINGER_BAD_FILE, settings_.name + ": " + source_.error() + " (result 1)");
    }
    // The window in progress ends with the input, or with Ctrl-C.
    if (!done_ && status_ == 0 && (current_.packets > 0 || closed_ == 0 || source_.live())) {
        // An empty final window is dropped when a stream has already closed one. It is kept for a
        // stream without records, so there is still a report, and for a live capture, whose drop
        // count it carries.
        Close(false);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Must follow the last Close, since the analysis thread exits once this is set and the
        // queue is empty.
        finished_ = true;
        changed_.notify_all();
    }
    // Waits for the last report, so the notes below come after it and status_ is final when
    // returned.
    analysis.join();
    for (const std::string &warning : source_.warnings()) {
        fprintf(stderr, "fingerscan: %s: %s\n", settings_.name.c_str(), warning.c_str());
    }
    const uint64_t dropped = source_.Dropped();
    if (dropped > 0) {
        fprintf(stderr,
                "fingerscan: %s: the kernel dropped %llu records: the capture buffer was full "
                "(--buffer-bytes sets its size)\n",
                settings_.name.c_str(), static_cast<unsigned long long>(dropped));
    }
    return status_;
}

}  // namespace

void CatchStopSignals() {
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read or poll returns
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int RunWindows(PacketSource &source, const WindowSettings &settings) {
    // The engine keeps references to both arguments, and its thread is joined before Run returns.
    Engine engine(source, settings);
    return engine.Run();
}

}  // namespace fingerscan_tool
