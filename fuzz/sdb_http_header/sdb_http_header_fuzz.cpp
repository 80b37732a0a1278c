/* The HTTP response-header readers on a peer made of the input. The first
 * byte picks the reader, the second how many bytes each receive may deliver:
 * - even: the update-server answer reader (header, then the body by its
 *   Content-Length) into a buffer of exactly its declared size;
 * - odd: the download client's reply header after its ranged request.
 * The rest is what the peer sends. Neither reader may write outside its
 * buffer, leave it unterminated, or take a byte behind the header's empty
 * line when only the header is wanted. The header field helpers then run
 * over the same bytes as text. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fake_peer.h"
#include "tev_httpc.h"
#include "tev_netserv.h"
#include "tev_process.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void UpdateServerAnswer(const uint8_t *data, size_t size, size_t chunk) {
    constexpr OST_UINT32 kCap = 8192;
    std::vector<OST_INT8> buf(kCap);
    OST_UINT32 len = kCap;
    sdbfuzz::Feed(data, size, chunk);
    if (RUV_RecieveResponseMessage(0, sdbfuzz::kPeerSocket, buf.data(), &len) == 0) {
        Check(len < kCap && buf[len] == '\0');
    }
}

void DownloadReplyHeader(const uint8_t *data, size_t size, size_t chunk, OST_ULONG pos) {
    OST_HHTTPC h = nullptr;
    Check(RUV_HTTPCInitialize(0, &h) == 0);
    h->ulSocket = sdbfuzz::kPeerSocket;
    std::strcpy(reinterpret_cast<char *>(h->stServer.szIpAdress), "127.0.0.1");
    h->stServer.usPort = 80;
    std::strcpy(h->szHttpAddr, "/sdb/pkg.zip");
    h->stTask.ucResume = 1;
    OST_UINT32 status = 0;
    sdbfuzz::Feed(data, size, chunk);
    if (RUV_HTTPCSendFilePos(h, 0, pos, &status) == 0) {
        Check(status == 200 || status == 206);
        /* The header ends at its empty line, and nothing behind it was taken. */
        const std::string_view sent(reinterpret_cast<const char *>(data), size);
        const size_t end = sent.find("\r\n\r\n");
        Check(end != std::string_view::npos && end + 4 < TEV_HTTPC_HEADER_CAP);
        Check(sdbfuzz::ThePeer().pos == end + 4);
    }
    RUV_HTTPCCleanup(0, &h);
}

void FieldHelpers(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    const auto len = static_cast<OST_UINT32>(text.size());
    Check(RUV_GetHtmlHeaderLen(text.c_str(), len) <= len);
    (void)RUV_GetServerStatus(text.data(), len);
    (void)RUV_GetServerInt(text.data(), len, "Content-Length");
    OST_UINT32 status = 0;
    OST_ULONG contentLen = 0;
    if (RUV_ParseResponseHeader(text.data(), len, &status, &contentLen) == 0 && status != 200 &&
        status != 206) {
        Check(contentLen == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return sdbfuzz::RunPeerInput(data, size, [](uint8_t mode, const uint8_t *peer, size_t len) {
        const size_t chunk = sdbfuzz::ThePeer().chunk;
        if ((mode & 1) == 0) {
            UpdateServerAnswer(peer, len, chunk);
        } else {
            DownloadReplyHeader(peer, len, chunk, (mode & 2) != 0 ? 1000 : 0);
        }
        FieldHelpers(peer, len);
    });
}
