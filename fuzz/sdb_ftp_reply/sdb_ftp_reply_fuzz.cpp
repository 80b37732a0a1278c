/* The FTP control dialogue's reply reader on a peer made of the input. The
 * first byte picks what is read, the second how many bytes each receive may
 * deliver; the rest is what the server sends:
 * - 0: up to four replies in a row;
 * - 1: the reply to SIZE and its size;
 * - 2: the reply to PASV and its port;
 * - 3: the whole login dialogue, welcome to REST, as the client runs it.
 * A reply is read one byte per receive up to its final line, so the reader
 * may never take a byte behind that line's CR LF; its buffer stays
 * terminated and a three-digit code is read as its number. */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fake_peer.h"
#include "tev_ftpc.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

/* After a reply the reader stands right behind a CR LF. */
void CheckReplyEnd(OST_HFTPC h) {
    const sdbfuzz::Peer &p = sdbfuzz::ThePeer();
    Check(p.pos >= 2 && p.data[p.pos - 2] == '\r' && p.data[p.pos - 1] == '\n');
    Check(strnlen(h->szCommonBuff, TEV_FTPC_BUFF_SIZE) < TEV_FTPC_BUFF_SIZE);
}

void Replies(OST_HFTPC h) {
    for (int i = 0; i < 4; ++i) {
        OST_UINT32 status = 0;
        if (RUV_FTPCRecvAnswer(h, 0, &status) != 0) {
            return;
        }
        CheckReplyEnd(h);
        const OST_INT8 *code = h->szCommonBuff;
        if (code[0] >= '0' && code[0] <= '9' && code[1] >= '0' && code[1] <= '9' &&
            code[2] >= '0' && code[2] <= '9') {
            Check(status == static_cast<OST_UINT32>((code[0] - '0') * 100 + (code[1] - '0') * 10 +
                                                    (code[2] - '0')));
        }
    }
}

void Dialogue(OST_HFTPC h) {
    OST_UINT32 status = 0;
    if (RUV_FTPCRecvAnswer(h, 0, &status) != 0 || status != 220) {
        return;
    }
    if (RUV_FTPCVerifyUserName(h, 0) != 0 || RUV_FTPCVerifyPassword(h, 0) != 0 ||
        RUV_FTPCSetTransferType(h, 0) != 0 || RUV_FTPCGetServerFileSize(h, 0) != 0) {
        return;
    }
    Check(h->stTask.ulServerFileSize <= 0xFFFFFFFFull);
    if (RUV_FTPCSetPassiveMode(h, 0) != 0) {
        return;
    }
    (void)RUV_FTPCSetFilePos(h, 0);
}

void Run(uint8_t mode, size_t chunk) {
    OST_HFTPC h = nullptr;
    Check(RUV_FTPCInitialize(0, &h) == 0);
    h->sockCtrlChan = sdbfuzz::kPeerSocket;
    h->bIsconnected = OST_TRUE;
    std::strcpy(h->szServerIp, "127.0.0.1");
    std::strcpy(h->szUserName, "anonymous");
    std::strcpy(h->szPassword, "guest");
    std::strcpy(h->szRemoteFileName, "/sdb/pkg.zip");
    h->stTask.ulFilePos = (chunk & 1) != 0 ? 4096 : 0;
    h->stTask.ucResume = 1;
    switch (mode % 4) {
        case 0:
            Replies(h);
            break;
        case 1:
            if (RUV_FTPCGetServerFileSize(h, 0) == 0) {
                CheckReplyEnd(h);
                Check(h->stTask.ulServerFileSize <= 0xFFFFFFFFull);
            }
            break;
        case 2:
            if (RUV_FTPCSetPassiveMode(h, 0) == 0) {
                CheckReplyEnd(h);
            }
            break;
        default:
            Dialogue(h);
            break;
    }
    h->bIsconnected = OST_FALSE;
    RUV_FTPCCleanup(0, &h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return sdbfuzz::RunPeerInput(data, size, [&](uint8_t mode, const uint8_t *, size_t) {
        Run(mode, sdbfuzz::ThePeer().chunk);
    });
}
