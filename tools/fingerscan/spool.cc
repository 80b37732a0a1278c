/*
 * Builds a classic pcap capture in a memory file, one record at a time. Start puts the file header
 * into a buffer, Add appends records behind it, and the buffer goes to the descriptor when the
 * next record would overfill it or when Flush is called. The cap is checked against the header
 * plus the records accepted so far, whether written or still buffered. Flush has to come before
 * Release, because Release drops whatever is still in the buffer.
 */
#include "spool.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "output.h"

namespace fingerscan_tool {
namespace {

constexpr size_t kBuffer = 1 << 20;

struct FileHeader {
    uint32_t magic = 0xA1B2C3D4;
    uint16_t major = 2;
    uint16_t minor = 4;
    int32_t zone = 0;
    uint32_t accuracy = 0;
    uint32_t snaplen = 262144;
    uint32_t link = DLT_EN10MB;
};
static_assert(sizeof(FileHeader) == 24, "classic pcap file header");

struct RecordHeader {
    uint32_t seconds, micros, captured, wire;
};
static_assert(sizeof(RecordHeader) == 16, "classic pcap record header");

}  // namespace

Spool::~Spool() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool Spool::Fail(const char *what) {
    error_ = std::string(what) + ": " + strerror(errno);
    return false;
}

bool Spool::Start(uint64_t cap) {
    if (fd_ >= 0) {
        close(fd_);
    }
    fd_ = memfd_create("fingerscan-window", MFD_CLOEXEC);
    if (fd_ < 0) {
        return Fail("cannot make a memory file for the window");
    }
    cap_ = cap;
    buffer_.clear();
    buffer_.reserve(kBuffer);
    const FileHeader header;
    const auto *p = reinterpret_cast<const unsigned char *>(&header);
    buffer_.insert(buffer_.end(), p, p + sizeof header);
    bytes_ = sizeof header;
    return true;
}

Spool::Append Spool::Add(const struct pcap_pkthdr &header, const u_char *data) {
    // A packet of 60 captured bytes takes 16 + 60 = 76. The cap is checked before anything is
    // buffered, so a refused record leaves the spool as it was.
    const uint64_t size = sizeof(RecordHeader) + header.caplen;
    if (bytes_ + size > cap_) {
        return Append::kFull;
    }
    if (buffer_.size() + size > kBuffer && !Flush()) {
        return Append::kError;
    }
    RecordHeader record = {static_cast<uint32_t>(header.ts.tv_sec),
                           static_cast<uint32_t>(header.ts.tv_usec), header.caplen, header.len};
    const auto *p = reinterpret_cast<const unsigned char *>(&record);
    buffer_.insert(buffer_.end(), p, p + sizeof record);
    buffer_.insert(buffer_.end(), data, data + header.caplen);
    bytes_ += size;
    return Append::kAdded;
}

bool Spool::Flush() {
    if (!WriteAll(fd_, buffer_.data(), buffer_.size())) {
        return Fail("cannot write the window into memory");
    }
    buffer_.clear();
    return true;
}

int Spool::Release() {
    const int fd = fd_;
    // From here neither the destructor nor Start closes the descriptor; it belongs to the caller.
    fd_ = -1;
    bytes_ = 0;
    buffer_.clear();
    return fd;
}

}  // namespace fingerscan_tool
