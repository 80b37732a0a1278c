// Live capture on an interface: a kernel ring of blocks that a block timeout
// of a few milliseconds hands over, full or not, so that a record reaches its
// window soon after it arrives; a kernel buffer sized for bursts; non-blocking
// reads behind poll(2), so the windows' clock and Ctrl-C are looked at
// between records.
//
// Not libpcap's immediate mode: that ring gives every record a slot of the
// largest frame the interface may deliver (64 KiB on one with segmentation
// offloads, as a veth has), so 64 MiB held 1023 records, a millisecond of
// small frames at a million a second. The block ring packs records end to
// end: the same 64 MiB holds some 450 000 small ones.
#include <cerrno>
#include <climits>
#include <poll.h>

#include "capture_input.h"
#include "packet_source.h"

namespace fingerscan_tool {

bool PacketSource::OpenLive(const LiveSettings &settings) {
    live_ = true;
    char error[PCAP_ERRBUF_SIZE] = "";
    const std::string name = settings.interface;
    pcap_ = pcap_create(settings.interface, error);
    if (pcap_ == nullptr) {
        return Fail(name + ": " + error);
    }
    const int buffer =
        settings.buffer_bytes > INT_MAX ? INT_MAX : static_cast<int>(settings.buffer_bytes);
    pcap_set_snaplen(pcap_, settings.snaplen);
    pcap_set_promisc(pcap_, settings.promisc ? 1 : 0);
    pcap_set_immediate_mode(pcap_, 0);
    pcap_set_buffer_size(pcap_, buffer);
    pcap_set_timeout(pcap_, kLiveBlockMs);
    const int rc = pcap_activate(pcap_);
    if (rc == PCAP_ERROR_PERM_DENIED || rc == PCAP_ERROR_PROMISC_PERM_DENIED) {
        return Fail("capturing on " + name +
                    " needs the CAP_NET_RAW capability (run as root, or grant it to the "
                    "program with setcap cap_net_raw+ep): " +
                    pcap_geterr(pcap_));
    }
    if (rc == PCAP_ERROR_NO_SUCH_DEVICE) {
        return Fail(name + ": no such interface");
    }
    if (rc < 0) {
        return Fail(name + ": cannot capture: " + pcap_geterr(pcap_));
    }
    if (pcap_datalink(pcap_) != DLT_EN10MB) {
        return Fail(name + ": " + LinkTypeName(pcap_datalink(pcap_)) + " is not Ethernet (1)");
    }
    if (pcap_setnonblock(pcap_, 1, error) != 0) {
        return Fail(name + ": " + error);
    }
    format_ = "live capture";
    return true;
}

bool PacketSource::Wait(int ms) {
    struct pollfd ready = {pcap_get_selectable_fd(pcap_), POLLIN, 0};
    return poll(&ready, 1, ms) >= 0 || errno != EINTR;
}

uint64_t PacketSource::Dropped() {
    struct pcap_stat stats = {};
    if (!live_ || pcap_stats(pcap_, &stats) != 0) {
        return 0;
    }
    return stats.ps_drop;
}

}  // namespace fingerscan_tool
