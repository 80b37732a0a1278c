/* The XML reader and both document readers on arbitrary text: no access
 * outside the text, nothing leaked, and every tree released whole. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdb_test_host.h"
#include "tev_xmlparser.h"
#include "tev_xmltree.h"

namespace {

/* Walks the tree through every accessor, so a broken link shows. */
size_t Walk(const OST_XMLNODE_S *node) {
    size_t n = 0;
    const OST_XMLNODE_S *cur = node;
    // Pre-order walk without recursion or a stack, so deep nesting in the input costs no call
    // depth. For a top holding a and c, with b inside a, the order is top, a, b, c and n ends at
    // 4.
    while (cur != nullptr) {
        ++n;
        (void)RUV_XmlElementGetName(cur);
        (void)RUV_XmlElementGetContent(cur);
        if (cur->type == OST_XML_ELEMENT_NODE) {
            (void)RUV_XmlElementGetProp(0, cur, "version");
        }
        if (cur->first != nullptr) {
            // The climb below relies on each child's root link, so it is checked before
            // descending.
            if (cur->first->root != cur || cur->last == nullptr) {
                std::abort();
            }
            cur = cur->first;
            continue;
        }
        // Stops at the starting node, so its own siblings and parent are never followed.
        while (cur != node && cur->next == nullptr) {
            cur = cur->root;
        }
        if (cur == node) {
            break;
        }
        cur = cur->next;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool registered = sdbtest::RegisterTestHost() == 0;
    // The shift binds first: 65536 bytes still run, 65537 are skipped.
    if (!registered || size > 1 << 16) {
        return 0;
    }
    sdbtest::TestHost &host = sdbtest::TestHost::Get();
    // Taken after registration, so blocks that registration keeps do not count as leaks.
    const uint64_t live = host.LiveAllocations();

    std::vector<char> text(data, data + size);
    text.push_back('\0');
    OST_XMLNODE_S *top = RUV_XmlReadText(0, text.data(), static_cast<OST_INT32>(size));
    if (top != nullptr) {
        (void)Walk(top);
        RUV_XmlDelDoc(top, OST_XML_DEL_DEPTH);
    }

    // Each reader gets a mutable buffer, so each starts from a fresh copy of the input.
    std::vector<char> copy(data, data + size);
    copy.push_back('\0');
    OST_RSP_UPDATESDB_S update;
    std::memset(&update, 0, sizeof(update));
    (void)RUV_XmlParseUpdateInfo(0, copy.data(), static_cast<OST_UINT32>(size), &update);
    // The record was zeroed, so a non-zero byte here was written by the reader, whatever it
    // returned.
    if (update.szFilePath[256] != '\0' || update.szPassword[64] != '\0') {
        std::abort();
    }
    copy.assign(data, data + size);
    copy.push_back('\0');
    OST_RSP_GETSERVER_S servers;
    std::memset(&servers, 0, sizeof(servers));
    (void)RUV_XmlParseServersInfo(0, copy.data(), static_cast<OST_UINT32>(size), &servers);

    if (host.LiveAllocations() != live || host.Violations() != 0) {
        std::abort();
    }
    host.ClearLines();
    return 0;
}
