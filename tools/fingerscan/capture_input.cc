#include "capture_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pcap/pcap.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "output.h"
#include "spool.h"

namespace fingerscan_tool {
namespace {

constexpr uint32_t kMagicMicro = 0xA1B2C3D4;
constexpr uint32_t kMagicNano = 0xA1B23C4D;
constexpr uint32_t kMagicPcapng = 0x0A0D0D0A;  // the same in both byte orders
constexpr uint32_t kPcapngByteOrder = 0x1A2B3C4D;
constexpr size_t kGlobalHeader = 24;
constexpr size_t kRecordHeader = 16;

// Succeeds only if all n bytes were read; end of file counts as failure. pread leaves the file
// offset alone, which matters because duplicated descriptors share one offset.
bool ReadAt(int fd, void *buffer, size_t n, off_t at) {
    auto *p = static_cast<unsigned char *>(buffer);
    while (n > 0) {
        ssize_t got = pread(fd, p, n, at);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        p += got;
        n -= static_cast<size_t>(got);
        at += got;
    }
    return true;
}

// A failed fstat yields 0, which makes the loops that walk a file by its size end at once.
off_t SizeOf(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_size : 0;
}

const char *KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a FIFO (named pipe)";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

// The link types of every interface in a pcapng file, section by section.
// Only the block framing is walked; anything odd stops the walk and is left
// to libpcap, which reports it.
std::string ForeignInterface(int fd) {
    const off_t size = SizeOf(fd);
    off_t at = 0;
    bool swapped = false;
    int section = 0, interface = 0;
    unsigned char head[12];
    while (at + 12 <= size && ReadAt(fd, head, sizeof head, at)) {
        uint32_t type, length;
        memcpy(&type, head, 4);
        memcpy(&length, head + 4, 4);
        if (type == kMagicPcapng) {
            uint32_t order;
            memcpy(&order, head + 8, 4);
            if (order != kPcapngByteOrder && order != __builtin_bswap32(kPcapngByteOrder)) {
                break;
            }
            swapped = order != kPcapngByteOrder;
            ++section;
            interface = 0;
        }
        if (swapped) {
            type = __builtin_bswap32(type);
            length = __builtin_bswap32(length);
        }
        if (length < 12 || length % 4 != 0 || length > static_cast<uint64_t>(size - at)) {
            break;
        }
        if (type == 1) {  // interface description: link type in the first two bytes
            uint16_t link;
            memcpy(&link, head + 8, 2);
            link = swapped ? __builtin_bswap16(link) : link;
            if (link != DLT_EN10MB) {
                char where[64];
                snprintf(where, sizeof where, "interface %d of section %d has ", interface,
                         section);
                return where + LinkTypeName(link) + ", not Ethernet (1)";
            }
            ++interface;
        }
        at += length;
    }
    return {};
}

bool IsCaptureMagic(uint32_t m) {
    return m == kMagicPcapng || m == kMagicMicro || m == kMagicNano ||
           m == __builtin_bswap32(kMagicMicro) || m == __builtin_bswap32(kMagicNano);
}

}  // namespace

std::string CaptureFormat(uint32_t m) {
    if (m == kMagicPcapng) {
        return "pcapng";
    }
    if (m == kMagicMicro || m == __builtin_bswap32(kMagicMicro)) {
        return m == kMagicMicro ? "pcap" : "pcap, other byte order";
    }
    if (m == kMagicNano || m == __builtin_bswap32(kMagicNano)) {
        return m == kMagicNano ? "pcap, nanoseconds" : "pcap, nanoseconds, other byte order";
    }
    return {};
}

std::string NotACapture(uint32_t magic) {
    char text[48];
    snprintf(text, sizeof text, "not a pcap capture (magic number 0x%08x)", magic);
    return text;
}

std::string TooShortForHeader(size_t got) {
    char text[64];
    snprintf(text, sizeof text, "too short for a pcap file header (%zu of 24 bytes)", got);
    return text;
}

std::string LinkTypeName(uint32_t link) {
    const char *name = pcap_datalink_val_to_name(static_cast<int>(link));
    char text[96];
    snprintf(text, sizeof text, "link-layer type %u (%s)", link, name ? name : "unknown");
    return text;
}

std::string EndsInside(uint64_t record, uint64_t byte) {
    char at[48] = "";
    if (byte > 0) {
        snprintf(at, sizeof at, " at byte %llu", static_cast<unsigned long long>(byte));
    }
    char text[160];
    snprintf(text, sizeof text,
             "the capture ends inside record %llu%s; that record was not counted",
             static_cast<unsigned long long>(record), at);
    return text;
}

std::string NeedsMoreThan(uint64_t limit) {
    return "the capture needs more than --window-bytes (" + std::to_string(limit) +
           " bytes) of memory; give a larger limit, or read it in windows (--window, "
           "--window-packets)";
}

// Each descriptor has one owner: Open clears scratch_ when it hands it to memfd_, and records_fd_
// is either the input's own descriptor or a duplicate, so nothing is closed twice.
CaptureInput::~CaptureInput() {
    if (memfd_ >= 0) {
        close(memfd_);
    }
    if (scratch_ >= 0) {
        close(scratch_);
    }
    if (records_fd_ >= 0) {
        close(records_fd_);
    }
}

bool CaptureInput::TooLarge(const char *after) {
    return Refuse(std::string(after) + ", " + NeedsMoreThan(limit_));
}

// The constant false lets callers record the reason and fail in a single return statement.
bool CaptureInput::Refuse(std::string why) {
    refusal_ = std::move(why);
    return false;
}

int CaptureInput::NewMemfd() {
    return memfd_create("fingerscan-capture", MFD_CLOEXEC);
}

bool CaptureInput::Open(const char *path) {
    struct stat st;
    // Missing files and directories: the library's result and the
    // diagnosis name the cause as for any file it cannot open.
    if (stat(path, &st) != 0 || S_ISDIR(st.st_mode)) {
        analysed_ = path;
        return true;
    }
    // Opening a FIFO or a terminal would wait for a writer for ever.
    if (!S_ISREG(st.st_mode)) {
        return Refuse(std::string("is ") + KindOf(st.st_mode) +
                      ", not a regular file; save the capture to a file first");
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        analysed_ = path;
        return true;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return Refuse(std::string("is ") + KindOf(st.st_mode) + ", not a regular file");
    }

    unsigned char magic[2] = {};
    bool ok = true;
    int source = fd;
    if (ReadAt(fd, magic, 2, 0) && magic[0] == 0x1f && magic[1] == 0x8b) {
        ok = Gunzip(fd);
        source = scratch_;
    }
    if (ok) {
        unsigned char header[kGlobalHeader] = {};
        uint32_t m = 0;
        if (ReadAt(source, header, sizeof header, 0)) {
            memcpy(&m, header, 4);
        }
        format_ = CaptureFormat(m);
        if (source != fd && !format_.empty()) {
            format_ += ", gzip";
        }
        if (m == __builtin_bswap32(kMagicMicro) || m == __builtin_bswap32(kMagicNano) ||
            m == kMagicPcapng) {
            ok = ConvertWithLibpcap(source, m == kMagicPcapng);
        } else if (source == fd) {
            // Native, or not a capture at all: the library reads the file itself.
            analysed_ = path;
            if (m == kMagicMicro || m == kMagicNano) {
                records_fd_ = fd;
                fd = -1;
            }
        } else {
            memfd_ = scratch_;
            scratch_ = -1;
            analysed_ = "/proc/self/fd/" + std::to_string(memfd_);
            if (m == kMagicMicro || m == kMagicNano) {
                records_fd_ = dup(memfd_);
            }
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    return ok;
}

bool CaptureInput::Gunzip(int fd) {
    scratch_ = NewMemfd();
    int copy = dup(fd);
    gzFile gz = copy >= 0 ? gzdopen(copy, "rb") : nullptr;
    if (scratch_ < 0 || gz == nullptr) {
        if (copy >= 0) {
            close(copy);
        }
        return Refuse(std::string("cannot be decompressed: ") + strerror(errno));
    }
    lseek(copy, 0, SEEK_SET);
    static unsigned char buffer[1 << 16];
    unsigned char head[4];
    size_t head_len = 0;
    uint64_t total = 0;
    int n;
    while ((n = gzread(gz, buffer, sizeof buffer)) > 0) {
        // What is not a capture is refused from its first bytes, before a
        // stream of zeros or text is inflated into memory.
        for (int i = 0; i < n && head_len < sizeof head; ++i) {
            head[head_len++] = buffer[i];
        }
        uint32_t magic;
        memcpy(&magic, head, sizeof magic);
        if (head_len == sizeof head && !IsCaptureMagic(magic)) {
            gzclose(gz);
            return Refuse(NotACapture(magic));
        }
        total += static_cast<uint64_t>(n);
        if (total > limit_) {
            gzclose(gz);
            return TooLarge("decompressed");
        }
        if (!WriteAll(scratch_, buffer, static_cast<size_t>(n))) {
            gzclose(gz);
            return Refuse(std::string("cannot be decompressed into memory: ") + strerror(errno));
        }
    }
    int code = Z_OK;
    const char *message = gzerror(gz, &code);
    std::string text = message ? message : "";
    // zlib names the descriptor ("<fd:5>: "); the user knows the file by its path.
    if (text.rfind("<fd:", 0) == 0 && text.find(": ") != std::string::npos) {
        text.erase(0, text.find(": ") + 2);
    }
    gzclose(gz);
    if (code == Z_BUF_ERROR) {
        warnings_.push_back("the compressed data ends early (" + text +
                            "); what it held is analysed");
    } else if (code != Z_OK && code != Z_STREAM_END) {
        return Refuse("gzip data cannot be read: " + text);
    }
    return true;
}

bool CaptureInput::ConvertWithLibpcap(int fd, bool pcapng) {
    const char *format = pcapng ? "pcapng" : "pcap";
    if (pcapng) {
        std::string foreign = ForeignInterface(fd);
        if (!foreign.empty()) {
            return Refuse("pcapng capture: " + foreign);
        }
    }
    int copy = dup(fd);
    FILE *in = copy >= 0 ? fdopen(copy, "rb") : nullptr;
    if (in == nullptr) {
        if (copy >= 0) {
            close(copy);
        }
        return Refuse(std::string("cannot be read: ") + strerror(errno));
    }
    rewind(in);
    char error[PCAP_ERRBUF_SIZE] = "";
    // Asking for microseconds makes libpcap scale nanosecond timestamps.
    pcap_t *p = pcap_fopen_offline_with_tstamp_precision(in, PCAP_TSTAMP_PRECISION_MICRO, error);
    if (p == nullptr) {
        fclose(in);
        return Refuse(std::string("cannot be read as a ") + format + " capture: " + error);
    }
    if (pcap_datalink(p) != DLT_EN10MB) {
        std::string why = std::string(format) + " capture: " + LinkTypeName(pcap_datalink(p)) +
                          " is not Ethernet (1)";
        pcap_close(p);
        return Refuse(why);
    }
    // The records are written as a window's are: the same classic capture,
    // bounded by the limit.
    Spool spool;
    if (!spool.Start(limit_)) {
        std::string why = std::string("cannot be converted in memory: ") + strerror(errno);
        pcap_close(p);
        return Refuse(why);
    }
    struct pcap_pkthdr *header;
    const u_char *data;
    uint64_t records = 0;
    int rc;
    bool ok = true;
    while ((rc = pcap_next_ex(p, &header, &data)) == 1) {
        const Spool::Append added = spool.Add(*header, data);
        if (added != Spool::Append::kAdded) {
            ok = added == Spool::Append::kFull
                     ? TooLarge("converted to classic pcap")
                     : Refuse(std::string("cannot be converted in memory: ") + strerror(errno));
            break;
        }
        ++records;
    }
    if (ok && rc != PCAP_ERROR_BREAK) {
        std::string why = pcap_geterr(p);
        if (why.find("truncated") != std::string::npos) {
            warnings_.push_back(EndsInside(records + 1, static_cast<uint64_t>(SizeOf(fd))));
        } else {
            ok = Refuse("record " + std::to_string(records + 1) + " of the " + format +
                        " capture cannot be read: " + why);
        }
    }
    if (!spool.Flush() && ok) {
        ok = Refuse(std::string("cannot be converted in memory: ") + strerror(errno));
    }
    pcap_close(p);
    memfd_ = spool.Release();
    // The decompressed copy has served; the converted one alone stays.
    if (scratch_ >= 0) {
        close(scratch_);
        scratch_ = -1;
    }
    analysed_ = "/proc/self/fd/" + std::to_string(memfd_);
    if (ok) {
        records_fd_ = dup(memfd_);
    }
    return ok;
}

// Counts the records the library will read. It ignores a last record cut
// short; the user is told. The headers are read from 1 MiB windows, so a
// capture of small records costs a read per window, not one per record.
void CaptureInput::CountRecords() {
    const int fd = records_fd_;
    if (fd < 0) {
        return;
    }
    const uint64_t size = static_cast<uint64_t>(SizeOf(fd));
    std::vector<unsigned char> window(1 << 20);
    uint64_t window_at = 0, window_len = 0;
    uint64_t at = kGlobalHeader;
    uint64_t record = 0;
    while (at < size) {
        ++record;
        // Fewer than 16 bytes cannot hold a record header. In the checks below this also keeps
        // size - at - 16 from wrapping below zero.
        if (size - at < kRecordHeader) {
            warnings_.push_back(EndsInside(record, size));
            return;
        }
        // A new window starts at the current record, so a header is never split between two
        // windows. Large records simply move the position past the window, and their data is not
        // read for its own sake.
        if (at < window_at || at + kRecordHeader > window_at + window_len) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(window.size(), size - at));
            if (!ReadAt(fd, window.data(), want, static_cast<off_t>(at))) {
                return;  // the library meets the same read error and reports it
            }
            window_at = at;
            window_len = want;
        }
        uint32_t captured;
        // The captured length is the third 32-bit field of the header. It is used without
        // swapping, which is why only native captures are walked here.
        memcpy(&captured, &window[at - window_at + 8], 4);
        if (size - at - kRecordHeader < captured) {
            warnings_.push_back(EndsInside(record, size));
            return;
        }
        // With a size of 100, a first record at 24 that captured 60 bytes ends at 24 + 16 + 60 =
        // 100 and is counted; had it claimed 61, only 60 would remain and frames_ would stay 0.
        at += kRecordHeader + captured;
        frames_ = record;
    }
}

}  // namespace fingerscan_tool
