// Sends the frames of a classic pcap capture out of an interface at a set
// rate, from several threads, for the live capture benchmark: tcpreplay
// tops out near 0.6 million frames a second a process here, and trafgen
// paces only in its one-process sendto mode. Each thread has a packet
// socket of its own that bypasses the queueing discipline and hands the
// kernel a batch of frames per sendmmsg(2); the threads keep to their share
// of the rate against the monotonic clock, so a late thread catches up.
//
//   frame_sender IF CAPTURE RATE SECONDS [THREADS]
//
// Prints the frames sent and the rate reached. Needs CAP_NET_RAW.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ctime>
#include <linux/if_packet.h>
#include <net/if.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned kBatch = 64;

struct Frame {
    std::vector<unsigned char> bytes;
};

double Now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The records of a capture in this machine's byte order (what small_frames.py
// writes); false when it is anything else.
bool ReadFrames(const char *path, std::vector<Frame> &frames) {
    FILE *in = fopen(path, "rb");
    if (in == nullptr) {
        fprintf(stderr, "frame_sender: %s: %s\n", path, strerror(errno));
        return false;
    }
    uint32_t header[6];
    bool ok = fread(header, sizeof header, 1, in) == 1 && header[0] == 0xA1B2C3D4;
    uint32_t record[4];
    // The load repeats a few thousand distinct frames; more add nothing.
    while (ok && frames.size() < 65536 && fread(record, sizeof record, 1, in) == 1) {
        Frame f;
        f.bytes.resize(record[2]);
        if (record[2] < 14 || record[2] > 65535 || fread(f.bytes.data(), record[2], 1, in) != 1) {
            ok = false;
            break;
        }
        frames.push_back(std::move(f));
    }
    fclose(in);
    if (!ok || frames.empty()) {
        fprintf(stderr, "frame_sender: %s: not a classic pcap capture in this byte order\n", path);
        return false;
    }
    return true;
}

struct Job {
    int ifindex = 0;
    const std::vector<Frame> *frames = nullptr;
    size_t first = 0;  // where in the frames this thread starts
    double rate = 0;   // frames a second, this thread's share
    uint64_t limit = 0;
    double start = 0;
    uint64_t sent = 0;
    std::string error;
};

void Send(Job &job) {
    const int fd = socket(AF_PACKET, SOCK_RAW, 0);  // protocol 0: sends, never receives
    const int one = 1, buffer = 4 << 20;
    struct sockaddr_ll where = {};
    where.sll_family = AF_PACKET;
    where.sll_ifindex = job.ifindex;
    if (fd < 0 || setsockopt(fd, SOL_PACKET, PACKET_QDISC_BYPASS, &one, sizeof one) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer) != 0 ||
        bind(fd, reinterpret_cast<struct sockaddr *>(&where), sizeof where) != 0) {
        job.error = std::string("packet socket: ") + strerror(errno);
        if (fd >= 0) {
            close(fd);
        }
        return;
    }
    prctl(PR_SET_TIMERSLACK, 1UL);
    const std::vector<Frame> &frames = *job.frames;
    struct iovec parts[kBatch];
    struct mmsghdr messages[kBatch] = {};
    size_t next = job.first % frames.size();
    while (job.sent < job.limit) {
        const double due = (Now() - job.start) * job.rate;
        if (due < static_cast<double>(job.sent) + 1) {
            const struct timespec pause = {0, 20000};
            nanosleep(&pause, nullptr);
            continue;
        }
        uint64_t n = static_cast<uint64_t>(due) - job.sent;
        n = std::min<uint64_t>({n, kBatch, job.limit - job.sent});
        for (uint64_t i = 0; i < n; ++i) {
            const Frame &f = frames[next];
            next = next + 1 == frames.size() ? 0 : next + 1;
            parts[i].iov_base = const_cast<unsigned char *>(f.bytes.data());
            parts[i].iov_len = f.bytes.size();
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int put = sendmmsg(fd, messages, static_cast<unsigned>(n), 0);
        if (put < 0) {
            if (errno == ENOBUFS || errno == EAGAIN || errno == EINTR) {
                continue;  // the socket's buffer is full: the same frames again
            }
            job.error = std::string("sendmmsg: ") + strerror(errno);
            break;
        }
        job.sent += static_cast<uint64_t>(put);
    }
    close(fd);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5 || argc > 6) {
        fprintf(stderr, "usage: frame_sender IF CAPTURE RATE SECONDS [THREADS]\n");
        return 2;
    }
    const unsigned ifindex = if_nametoindex(argv[1]);
    const double rate = strtod(argv[3], nullptr), seconds = strtod(argv[4], nullptr);
    const int threads = argc == 6 ? atoi(argv[5]) : 4;
    if (ifindex == 0 || rate <= 0 || seconds <= 0 || threads < 1 || threads > 64) {
        fprintf(stderr, "frame_sender: bad interface, rate, time or thread count\n");
        return 2;
    }
    std::vector<Frame> frames;
    if (!ReadFrames(argv[2], frames)) {
        return 1;
    }
    const auto total = static_cast<uint64_t>(rate * seconds);
    std::vector<Job> jobs(static_cast<size_t>(threads));
    const double start = Now();
    for (size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].ifindex = static_cast<int>(ifindex);
        jobs[i].frames = &frames;
        jobs[i].first = i * frames.size() / jobs.size();
        jobs[i].rate = rate / threads;
        jobs[i].limit = total / jobs.size() + (i < total % jobs.size() ? 1 : 0);
        jobs[i].start = start;
    }
    std::vector<std::thread> running;
    for (Job &job : jobs) {
        running.emplace_back(Send, std::ref(job));
    }
    uint64_t sent = 0;
    int status = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        running[i].join();
        sent += jobs[i].sent;
        if (!jobs[i].error.empty()) {
            fprintf(stderr, "frame_sender: %s\n", jobs[i].error.c_str());
            status = 1;
        }
    }
    const double took = Now() - start;
    printf("sent %llu frames in %.3f s: %.0f frames a second\n",
           static_cast<unsigned long long>(sent), took, static_cast<double>(sent) / took);
    return status;
}
