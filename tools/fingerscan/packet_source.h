// Where the records of a windowed run come from: a capture read as a stream
// (a file, or standard input as tcpdump -w - writes it, gzip-compressed or
// not), or a network interface captured live. Both are read with libpcap, so
// classic pcap in either byte order and precision and pcapng arrive alike.
#ifndef FINGERSCAN_TOOL_PACKET_SOURCE_H
#define FINGERSCAN_TOOL_PACKET_SOURCE_H

#include <cstdint>
#include <string>
#include <vector>

#include <pcap/pcap.h>

namespace fingerscan_tool {

// A live capture hands a record over about this long after it arrived at the
// latest: the timeout of the kernel's ring block, rounded to its clock ticks.
constexpr int kLiveBlockMs = 5;

struct LiveSettings {
    const char *interface = nullptr;
    int snaplen = 262144;
    bool promisc = true;
    uint64_t buffer_bytes = 64ull << 20;
};

class PacketSource {
  public:
    PacketSource() = default;
    ~PacketSource();
    PacketSource(const PacketSource &) = delete;
    PacketSource &operator=(const PacketSource &) = delete;

    // Reads fd (not closed here) as a capture stream. False: error() says
    // why. A read cut by a signal while *stop is set ends the stream quietly.
    bool OpenStream(int fd, const volatile int *stop);
    // Opens an interface. False: error() says why.
    bool OpenLive(const LiveSettings &settings);
    // A BPF filter on what is read. False: error() says why.
    bool SetFilter(const char *expression);

    // Hands the records to handler: those a live capture has ready, or a
    // stream's to its end. Returns the number handed over, -1 on an error,
    // -2 when Stop() was called; 0 when a stream is cut inside a record (by
    // its end, or by a stop signal).
    using Handler = void (*)(u_char *user, const struct pcap_pkthdr *, const u_char *);
    int Dispatch(Handler handler, u_char *user);
    // Ends the Dispatch() in progress (from the handler).
    void Stop();
    // Waits up to ms milliseconds for a live capture to have records;
    // false when it was interrupted by a signal.
    bool Wait(int ms);

    bool live() const { return live_; }
    // Records the kernel dropped since the capture started (0 for streams).
    uint64_t Dropped();
    // "pcapng, gzip" and the like, once the header has been read.
    const std::string &format() const { return format_; }
    const std::string &error() const { return error_; }
    // Notes for standard error: a stream cut short inside a record or
    // inside its compressed data.
    std::vector<std::string> warnings() const;

  private:
    struct Reader;
    bool Fail(std::string why);
    static void Count(u_char *user, const struct pcap_pkthdr *header, const u_char *data);

    pcap_t *pcap_ = nullptr;
    Reader *reader_ = nullptr;
    Handler handler_ = nullptr;
    u_char *user_ = nullptr;
    uint64_t handed_ = 0;  // records handed over
    bool filtered_ = false;
    bool cut_ = false;  // the stream ends inside a record
    bool live_ = false;
    std::string format_;
    std::string error_;
};

}  // namespace fingerscan_tool

#endif
