// A window of records, or a whole converted capture, held as a classic pcap
// capture in a memory file, in this machine's byte order with microsecond
// timestamps: what the library reads. The file never grows past its cap, so
// its memory is bounded whatever arrives.
#ifndef FINGERSCAN_TOOL_SPOOL_H
#define FINGERSCAN_TOOL_SPOOL_H

#include <cstdint>
#include <string>
#include <vector>

#include <pcap/pcap.h>

namespace fingerscan_tool {

class Spool {
  public:
    // The largest record a capture may hold (libpcap's limit for Ethernet)
    // with its header and the file header: a cap below it could refuse a
    // record in an empty window.
    static constexpr uint64_t kMinCap = 24 + 16 + 262144;

    Spool() = default;
    ~Spool();
    Spool(const Spool &) = delete;
    Spool &operator=(const Spool &) = delete;

    // Opens an empty capture of at most cap bytes. False: error() says why.
    bool Start(uint64_t cap);
    enum class Append { kAdded, kFull, kError };
    // kFull: the record would pass the cap and nothing was written.
    Append Add(const struct pcap_pkthdr &header, const u_char *data);
    // Writes out what is buffered; the file then holds every record added.
    bool Flush();
    // Hands the memory file over (the caller closes it); the spool is empty.
    int Release();

    uint64_t bytes() const { return bytes_; }
    const std::string &error() const { return error_; }

  private:
    bool Fail(const char *what);

    int fd_ = -1;
    uint64_t cap_ = 0;
    uint64_t bytes_ = 0;  // written and buffered
    std::vector<unsigned char> buffer_;
    std::string error_;
};

}  // namespace fingerscan_tool

#endif
