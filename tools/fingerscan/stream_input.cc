// A capture read as a stream: the bytes come from a descriptor as they
// arrive (a pipe from tcpdump -w -, or a file), are inflated when they are
// gzip data, and are handed to libpcap through a stdio cookie. Each read
// returns what one read(2) gave, so records from a live writer reach the
// windows at once instead of waiting for a buffer to fill.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <zlib.h>

#include "capture_input.h"
#include "packet_source.h"

namespace fingerscan_tool {

// The state behind the stdio cookie that libpcap reads through. Start looks at the first two bytes
// once, and from then on Read serves plain bytes or inflated ones. The buffer `in` holds either
// compressed input, tracked by z, or plain bytes counted by pending, not both at once.
struct PacketSource::Reader {
    int fd = -1;
    const volatile int *stop = nullptr;
    bool gzip = false;
    bool inflating = false;  // inside a gzip member
    bool input_end = false;
    bool ended_early = false;  // the compressed data stops inside a member
    z_stream z = {};
    unsigned char in[1 << 16];
    size_t pending = 0;  // plain bytes read while looking for the gzip magic
    unsigned char head[4] = {};
    size_t head_len = 0;  // bytes handed to libpcap, up to the magic
    uint64_t handed = 0;  // all bytes handed to libpcap
    std::string error;

    ~Reader() {
        if (gzip) {
            inflateEnd(&z);
        }
    }

    // One read(2); a signal that asks the run to stop ends the input.
    ssize_t Raw(unsigned char *buffer, size_t n) {
        for (;;) {
            const ssize_t got = read(fd, buffer, n);
            if (got >= 0) {
                return got;
            }
            // EINTR alone is no failure: unless the stop flag is set, the loop simply reads again.
            if (errno != EINTR) {
                error = std::string("cannot be read: ") + strerror(errno);
                return -1;
            }
            if (*stop) {
                input_end = true;
                return 0;
            }
        }
    }

    bool Start() {
        // A pipe may deliver a single byte at a time, and the gzip magic needs two. An input
        // shorter than that is kept as plain data, so the caller can still say how short it was.
        while (pending < 2) {
            const ssize_t got = Raw(in + pending, sizeof in - pending);
            if (got < 0) {
                return false;
            }
            if (got == 0) {
                input_end = true;
                break;
            }
            pending += static_cast<size_t>(got);
        }
        if (pending >= 2 && in[0] == 0x1f && in[1] == 0x8b) {
            gzip = true;
            // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of
            // zlib's own.
            if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
                error = "cannot be decompressed: out of memory";
                return false;
            }
            z.next_in = in;
            z.avail_in = static_cast<uInt>(pending);
            // The bytes read so far now belong to z, so they must not be handed out as plain data
            // too.
            pending = 0;
            inflating = true;
        }
        return true;
    }

    ssize_t Inflate(unsigned char *buffer, size_t size) {
        z.next_out = buffer;
        z.avail_out = static_cast<uInt>(size);
        // Goes round until at least one byte has come out, because stdio takes a return of 0 as
        // the end of the file. Input that yields no output yet, such as part of a gzip header,
        // must therefore not end the call.
        while (z.avail_out == size) {
            if (z.avail_in == 0) {
                if (input_end) {
                    // Running out of input between two members is a normal end; inside a member it
                    // means the data was cut.
                    ended_early = inflating;
                    break;
                }
                const ssize_t got = Raw(in, sizeof in);
                if (got < 0) {
                    return -1;
                }
                if (got == 0) {
                    input_end = true;
                    continue;
                }
                z.next_in = in;
                z.avail_in = static_cast<uInt>(got);
            }
            if (!inflating) {
                // Another member may follow; anything else after the end
                // of the compressed data is ignored, as gzip itself does.
                if (z.next_in[0] != 0x1f) {
                    input_end = true;
                    z.avail_in = 0;
                    break;
                }
                // Prepares z for the next member while leaving next_in and avail_in alone, so
                // input already read is not lost.
                inflateReset(&z);
                inflating = true;
            }
            const int rc = inflate(&z, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                // Z_BUF_ERROR only says that no progress was possible with the bytes at hand; the
                // next round reads more.
                inflating = false;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                error = std::string("gzip data cannot be read: ") +
                        (z.msg ? z.msg : "invalid compressed data");
                return -1;
            }
        }
        return static_cast<ssize_t>(size - z.avail_out);
    }

    ssize_t Read(char *buffer, size_t size) {
        auto *out = reinterpret_cast<unsigned char *>(buffer);
        ssize_t got;
        if (gzip) {
            got = Inflate(out, size);
        } else if (pending > 0) {
            // With 100 bytes pending and a size of 24, 24 bytes go out and the other 76 move to
            // the front of `in` for the next call.
            got = static_cast<ssize_t>(std::min(size, pending));
            memcpy(out, in, static_cast<size_t>(got));
            memmove(in, in + got, pending - static_cast<size_t>(got));
            pending -= static_cast<size_t>(got);
        } else {
            got = input_end ? 0 : Raw(out, size);
        }
        handed += got > 0 ? static_cast<uint64_t>(got) : 0;
        // Collected after inflating, so these four bytes are the capture's own magic even when the
        // input is gzip data.
        for (ssize_t i = 0; i < got && head_len < sizeof head; ++i) {
            head[head_len++] = out[i];
        }
        return got;
    }

    static ssize_t Cookie(void *self, char *buffer, size_t size) {
        return static_cast<Reader *>(self)->Read(buffer, size);
    }
};

PacketSource::~PacketSource() {
    // pcap_close also closes the stdio stream, whose cookie is reader_, so the reader has to be
    // deleted after it.
    if (pcap_ != nullptr) {
        pcap_close(pcap_);
    }
    delete reader_;
}

bool PacketSource::Fail(std::string why) {
    error_ = std::move(why);
    return false;
}

bool PacketSource::OpenStream(int fd, const volatile int *stop) {
    reader_ = new Reader;
    reader_->fd = fd;
    reader_->stop = stop;
    if (!reader_->Start()) {
        return Fail(reader_->error);
    }
    // Only the read hook is set. Closing the stream therefore frees neither the Reader nor the
    // descriptor: the destructor deletes the first, and the caller closes the second.
    cookie_io_functions_t io = {};
    io.read = Reader::Cookie;
    FILE *in = fopencookie(reader_, "r", io);
    if (in == nullptr) {
        return Fail(std::string("cannot be read: ") + strerror(errno));
    }
    char error[PCAP_ERRBUF_SIZE] = "";
    // Asking for microseconds makes libpcap scale nanosecond timestamps.
    pcap_ = pcap_fopen_offline_with_tstamp_precision(in, PCAP_TSTAMP_PRECISION_MICRO, error);
    // Opening the capture has already pulled the header through Read, which filled head. The
    // format is worked out before the result is checked, because the failure messages below name
    // it.
    uint32_t magic = 0;
    memcpy(&magic, reader_->head, sizeof magic);
    format_ = CaptureFormat(magic);
    if (!format_.empty() && reader_->gzip) {
        format_ += ", gzip";
    }
    // The stream is still ours when libpcap refuses it. The most direct cause is reported first: a
    // failed read or inflate, then too few bytes, then an unknown magic, and only then libpcap's
    // own message.
    if (pcap_ == nullptr) {
        fclose(in);
        if (!reader_->error.empty()) {
            return Fail(reader_->error);
        }
        if (reader_->head_len < sizeof magic) {
            return Fail(TooShortForHeader(reader_->head_len));
        }
        if (format_.empty()) {
            return Fail(NotACapture(magic));
        }
        return Fail("cannot be read as a " + format_ + " capture: " + error);
    }
    if (pcap_datalink(pcap_) != DLT_EN10MB) {
        return Fail(format_ + " capture: " + LinkTypeName(pcap_datalink(pcap_)) +
                    " is not Ethernet (1)");
    }
    return true;
}

bool PacketSource::SetFilter(const char *expression) {
    struct bpf_program program;
    if (pcap_compile(pcap_, &program, expression, 1, PCAP_NETMASK_UNKNOWN) != 0) {
        return Fail(std::string("--filter: ") + pcap_geterr(pcap_));
    }
    const bool set = pcap_setfilter(pcap_, &program) == 0;
    // pcap_setfilter keeps its own copy of the program, so it can be freed whether or not it was
    // accepted.
    pcap_freecode(&program);
    filtered_ = true;
    return set || Fail(std::string("--filter: ") + pcap_geterr(pcap_));
}

void PacketSource::Count(u_char *user, const struct pcap_pkthdr *header, const u_char *data) {
    auto *self = reinterpret_cast<PacketSource *>(user);
    // Counted before the handler runs, so without a filter handed_ + 1 is the number of the record
    // that comes next.
    ++self->handed_;
    self->handler_(self->user_, header, data);
}

int PacketSource::Dispatch(Handler handler, u_char *user) {
    handler_ = handler;
    user_ = user;
    const int n = pcap_dispatch(pcap_, -1, Count, reinterpret_cast<u_char *>(this));
    // Passes on counts, the result of a Stop(), and live errors. What remains below is a stream
    // that failed, where the cause decides whether it is an error at all.
    if (n != PCAP_ERROR || live_) {
        if (n == PCAP_ERROR) {
            error_ = std::string("capture failed: ") + pcap_geterr(pcap_);
        }
        return n;
    }
    // A stop signal makes the input end wherever it was, often in the middle of a record, and
    // libpcap reports that as an error.
    if (*reader_->stop) {
        return 0;
    }
    if (!reader_->error.empty()) {
        Fail(reader_->error);
        return -1;
    }
    const std::string why = pcap_geterr(pcap_);
    // libpcap tells a record cut by the end of the file from a malformed one only in its message
    // text.
    if (why.find("truncated") != std::string::npos) {
        cut_ = true;
        return 0;
    }
    Fail("record " + std::to_string(handed_ + 1) + " of the " + format_ +
         " capture cannot be read: " + why);
    return -1;
}

void PacketSource::Stop() {
    pcap_breakloop(pcap_);
}

std::vector<std::string> PacketSource::warnings() const {
    std::vector<std::string> notes;
    // Live captures have no reader. After a stop request the cut was made by the stop, so it is
    // not worth a note.
    if (reader_ == nullptr || *reader_->stop) {
        return notes;
    }
    if (cut_) {
        // With a filter, handed_ counts only the matching records, so the position of the cut one
        // cannot be given.
        notes.push_back(filtered_ ? std::string("the capture ends inside a record; that record "
                                                "was not counted")
                                  : EndsInside(handed_ + 1, reader_->handed));
    }
    if (reader_->ended_early) {
        notes.push_back(
            "the compressed data ends early (unexpected end of file); what it held is analysed");
    }
    return notes;
}

}  // namespace fingerscan_tool
