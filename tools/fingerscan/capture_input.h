// Turns what capture tools write into what the library reads: a classic pcap
// capture in this machine's byte order. pcapng, the other byte order,
// nanosecond timestamps and gzip compression are converted into a file in
// memory; a native capture is handed over as it is.
#ifndef FINGERSCAN_TOOL_CAPTURE_INPUT_H
#define FINGERSCAN_TOOL_CAPTURE_INPUT_H

#include <cstdint>
#include <string>
#include <vector>

namespace fingerscan_tool {

// The capture format a file's first four bytes announce ("pcapng", "pcap,
// nanoseconds, other byte order"); empty when they announce none.
std::string CaptureFormat(uint32_t magic);
// Why a file is refused whose first four bytes announce no capture format,
// or that holds fewer bytes (got) than a capture's file header.
std::string NotACapture(uint32_t magic);
std::string TooShortForHeader(size_t got);
// "link-layer type 113 (LINUX_SLL)".
std::string LinkTypeName(uint32_t link);
// The note for a capture cut short inside a record; byte 0: not known.
std::string EndsInside(uint64_t record, uint64_t byte);
// Why a capture that needs more memory than --window-bytes gives is refused.
std::string NeedsMoreThan(uint64_t limit);

class CaptureInput {
  public:
    CaptureInput() = default;
    ~CaptureInput();
    CaptureInput(const CaptureInput &) = delete;
    CaptureInput &operator=(const CaptureInput &) = delete;

    // Prepares path. False when it cannot be analysed; refusal() says why.
    // True does not mean the library will accept it: files that are not
    // captures at all are left to the library and its diagnosis.
    bool Open(const char *path);
    // The most each memory file of a conversion may hold, in bytes; a
    // capture that needs more is refused with a message naming the limit.
    void set_limit(uint64_t bytes) { limit_ = bytes; }

    // What the library is to open: path itself, or the converted copy.
    const std::string &analysed_path() const { return analysed_; }
    bool converted() const { return memfd_ >= 0; }
    const std::string &refusal() const { return refusal_; }
    // Walks the record headers of what the library reads: counts the whole
    // records and notes a last one cut short. A pass over the file of its
    // own, so it may run on a thread of its own beside the analysis; read
    // frames() and warnings() after it.
    void CountRecords();

    // Notes for standard error: the capture is cut short, and the like.
    const std::vector<std::string> &warnings() const { return warnings_; }
    // The file's format in a few words ("pcapng, gzip"); empty when unknown.
    const std::string &format() const { return format_; }
    // Whole records in what the library reads.
    unsigned long long frames() const { return frames_; }

  private:
    bool Gunzip(int fd);
    bool ConvertWithLibpcap(int fd, bool pcapng);
    bool Refuse(std::string why);
    bool TooLarge(const char *after);
    int NewMemfd();

    std::string analysed_;
    std::string refusal_;
    std::string format_;
    std::vector<std::string> warnings_;
    unsigned long long frames_ = 0;
    uint64_t limit_ = 256ull << 20;
    int memfd_ = -1;
    int scratch_ = -1;     // the decompressed data while it is converted further
    int records_fd_ = -1;  // what CountRecords walks; -1: not a classic capture
};

}  // namespace fingerscan_tool

#endif
