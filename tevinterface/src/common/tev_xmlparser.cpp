/*
 * Turns two kinds of XML reply, a server list and an update description, into flat records
 * supplied by the caller. Each entry point parses the text into a node tree, checks the name of
 * the document element, hands the child elements down level by level and finally deletes the tree.
 * Values are copied into the record, so nothing in it points into the tree afterwards. Elements
 * with unknown names are skipped, and fields whose elements are missing generally keep what the
 * caller had put there. The helpers that walk the levels report no errors.
 */
#include "tev_xmlparser.h"

#include "tev_base.h"
#include "tev_utils.h"

namespace {

/* An element's value; an element without content counts as empty. */
OST_INT8 *Content(const OST_XMLNODE_S *node) {
    // This one byte is shared by all elements without content, so callers may only read through
    // the returned pointer.
    static OST_INT8 s_empty[1] = {'\0'};
    OST_INT8 *pcContent = RUV_XmlElementGetContent(node);
    return pcContent != nullptr ? pcContent : s_empty;
}

// Compares the whole name and treats a node without a name as no match.
bool Is(const OST_XMLNODE_S *node, const OST_INT8 *name) {
    const OST_INT8 *pcName = RUV_XmlElementGetName(node);
    return pcName != nullptr && TevStrCmp(pcName, name) == 0;
}

/* Copies at most ulMax characters of the element's value and terminates. */
template <OST_UINT32 N>
void CopyValue(OST_INT8 (&dest)[N], const OST_XMLNODE_S *node, OST_UINT32 ulMax = N - 1) {
    // By default N - 1 characters are allowed, which leaves room for the terminator: a field of 32
    // takes 31 characters, and a longer value is cut without an error. A caller passing its own
    // limit must keep it below N.
    const OST_INT8 *pcValue = Content(node);
    OST_UINT32 ulLen = 0;
    while (ulLen < ulMax && pcValue[ulLen] != '\0') {
        ++ulLen;
    }
    (void)TevStrNCpy(dest, N, pcValue, ulLen);
}

OST_INT32 Number(const OST_XMLNODE_S *node) {
    // Goes through Content, so the conversion always receives a text and never a null pointer.
    return RUV_Atoi(Content(node));
}

/* Signed 32-bit values are widened with their sign. */
OST_ULONG Widened(const OST_XMLNODE_S *node) {
    // The step through the signed type decides the result where OST_ULONG is wider than 32 bits:
    // -1 becomes all ones instead of 0x00000000FFFFFFFF.
    return static_cast<OST_ULONG>(static_cast<OST_LONG>(Number(node)));
}

}  // namespace

// Fills the device fields of the server-list reply. The order of the children does not matter, and
// if a name occurs twice the later value stays. The node is dereferenced at once and must not be
// null.
OST_VOID RUV_XmlGetDevInfoForServersInfo(OST_UINT32 ulInfoId, const OST_XMLNODE_S *cur,
                                         OST_RSP_GETSERVER_S *pstRsp) {
    TevTrace(ulInfoId, "RUV_XmlParseDevInfoForServersInfo: Entering 0.");
    for (const OST_XMLNODE_S *child = cur->first; child != nullptr; child = child->next) {
        if (Is(child, "prdName")) {
            CopyValue(pstRsp->szPrdName, child);
        } else if (Is(child, "prdVer")) {
            CopyValue(pstRsp->szPrdVer, child);
        } else if (Is(child, "devEsn")) {
            CopyValue(pstRsp->szDevEsn, child);
        }
    }
    TevTrace(ulInfoId, "RUV_XmlParseDevInfoForServersInfo: Exiting 0.");
}

// Fills one entry of the server array; the caller has already checked that the slot exists.
OST_VOID RUV_XmlGetServer(OST_UINT32 ulInfoId, const OST_XMLNODE_S *cur, OST_SERVER_S *pstServer) {
    TevTrace(ulInfoId, "RUV_XmlGetServer: Entering 0.");
    for (const OST_XMLNODE_S *child = cur->first; child != nullptr; child = child->next) {
        if (Is(child, "address")) {
            CopyValue(pstServer->szServerAddr, child);
        } else if (Is(child, "port")) {
            pstServer->usServerPort = static_cast<OST_USHORT>(Number(child));
        }
    }
    TevTrace(ulInfoId, "RUV_XmlParseServer: Exiting 0.");
}

OST_INT32 RUV_XmlParseServersInfo(OST_UINT32 ulInfoId, OST_INT8 *pcXmlBuffer, OST_UINT32 ulXmlSize,
                                  OST_RSP_GETSERVER_S *pstRspGetServer) {
    TevTrace(ulInfoId, "RUV_XmlParseServersInfo: Entering 0.");
    // The upper limit is the largest signed 32-bit value. A greater size would turn negative in
    // the cast for the reader below.
    if (pcXmlBuffer == nullptr || ulXmlSize == 0 || pstRspGetServer == nullptr ||
        ulXmlSize > 0x7FFFFFFFu) {
        return TevError(ulInfoId, "RUV_XmlParseServersInfo: Invalid args .", TEV_ERR_XML_ARGS);
    }
    OST_XMLNODE_S *top = RUV_XmlReadText(ulInfoId, pcXmlBuffer, static_cast<OST_INT32>(ulXmlSize));
    if (top == nullptr) {
        return TevError(ulInfoId, "RUV_XmlParseServersInfo: Read XmlFile Failed .",
                        TEV_ERR_XML_READ);
    }
    // The returned node is only a holder; the document element is its first child.
    const OST_XMLNODE_S *doc = top->first;
    if (!Is(doc, "ServerInfo")) {
        // From here on this function owns the tree, so each way out has to delete it, the
        // wrong-format exit included.
        RUV_XmlDelDoc(top, OST_XML_DEL_DEPTH);
        return TevError(ulInfoId, "RUV_XmlParseServersInfo:The format of XmlFile error .",
                        TEV_ERR_XML_NOT_SERVER_INFO);
    }
    OST_UINT32 ulServers = 0;
    for (const OST_XMLNODE_S *child = doc->first; child != nullptr; child = child->next) {
        const OST_INT8 *pcName = RUV_XmlElementGetName(child);
        // The prefix comparison below uses the name directly, without the null check that Is
        // performs.
        if (pcName == nullptr) {
            continue;
        }
        if (Is(child, "devInfo")) {
            RUV_XmlGetDevInfoForServersInfo(ulInfoId, child, pstRspGetServer);
        } else if (TevStrNCmp(pcName, "Server", 6) == 0) {
            // Only the first six characters were compared, so "Server", "Server1" and "Server2"
            // all count. Slots are filled in document order, not by the number in the name, and
            // servers beyond TEV_MAX_SERVERS are ignored. The count is not returned, so unused
            // slots keep the caller's contents.
            if (ulServers < TEV_MAX_SERVERS) {
                RUV_XmlGetServer(ulInfoId, child, &pstRspGetServer->stServer[ulServers]);
                ++ulServers;
            }
        } else if (Is(child, "version")) {
            CopyValue(pstRspGetServer->szLibVer, child);
        } else if (Is(child, "resCode")) {
            // The result code is stored but not judged: the function returns TEV_OK for any value,
            // and the caller has to look at this field itself.
            pstRspGetServer->ulResCode = static_cast<OST_UINT32>(Number(child));
        }
    }
    // Has to come after the loop, since every child and every name read there belongs to the tree.
    RUV_XmlDelDoc(top, OST_XML_DEL_DEPTH);
    TevTrace(ulInfoId, "RUV_XmlParseServersInfo: Exiting 0.");
    return TEV_OK;
}

// Works like its counterpart for the server list but fills the update record, which also has a
// database name and version.
OST_VOID RUV_XmlGetDeviceInfo(OST_UINT32 ulInfoId, const OST_XMLNODE_S *cur,
                              OST_RSP_UPDATESDB_S *pstRsp) {
    TevTrace(ulInfoId, "RUV_XmlParseDevInfo: Entering 0.");
    for (const OST_XMLNODE_S *child = cur->first; child != nullptr; child = child->next) {
        if (Is(child, "prdName")) {
            CopyValue(pstRsp->szPrdName, child);
        } else if (Is(child, "prdVer")) {
            CopyValue(pstRsp->szPrdVer, child);
        } else if (Is(child, "sdbName")) {
            CopyValue(pstRsp->szSdbName, child);
        } else if (Is(child, "sdbVer")) {
            CopyValue(pstRsp->szSdbVer, child);
        } else if (Is(child, "devEsn")) {
            CopyValue(pstRsp->szDevEsn, child);
        }
    }
    TevTrace(ulInfoId, "RUV_XmlParseDevInfo: Exiting 0.");
}

OST_VOID RUV_XmlParsePackage(OST_UINT32 ulInfoId, const OST_XMLNODE_S *cur,
                             OST_RSP_UPDATESDB_S *pstRsp) {
    TevTrace(ulInfoId, "RUV_XmlParsePackage: Entering 0.");
    /* A package without a version leaves it empty, whatever came before. */
    const OST_INT8 *pcVersion = RUV_XmlElementGetProp(ulInfoId, cur, "version");
    OST_UINT32 ulLen = 0;
    // Measures the attribute up to the size of the field less its terminator, so a longer version
    // is cut. The null test comes first because the attribute may be missing, in which case the
    // length stays 0.
    while (pcVersion != nullptr && ulLen < sizeof(pstRsp->szVersion) - 1 &&
           pcVersion[ulLen] != '\0') {
        ++ulLen;
    }
    (void)TevStrNCpy(pstRsp->szVersion, sizeof(pstRsp->szVersion),
                     pcVersion != nullptr ? pcVersion : "", ulLen);
    for (const OST_XMLNODE_S *child = cur->first; child != nullptr; child = child->next) {
        if (Is(child, "path")) {
            // The path has a limit of its own, 128 characters, instead of the one derived from the
            // field size.
            CopyValue(pstRsp->szFilePath, child, 128);
        } else if (Is(child, "size")) {
            // Uses the widening conversion because the field is an OST_ULONG, unlike the port
            // fields.
            pstRsp->ulFileSize = Widened(child);
        } else if (Is(child, "sign")) {
            CopyValue(pstRsp->szFileSign, child);
        }
    }
    TevTrace(ulInfoId, "RUV_XmlParsePackage: Exiting 0.");
}

// All packages in a list write to the same record, so the last one determines the result. If it
// lacks a path, size or signature, that field keeps the value of an earlier package, whereas the
// version is always replaced.
OST_VOID RUV_XmlGetPackage(OST_UINT32 ulInfoId, const OST_XMLNODE_S *cur,
                           OST_RSP_UPDATESDB_S *pstRsp) {
    TevTrace(ulInfoId, "RUV_XmlGetPackageInfo: Entering 0.");
    for (const OST_XMLNODE_S *child = cur->first; child != nullptr; child = child->next) {
        if (Is(child, "package")) {
            RUV_XmlParsePackage(ulInfoId, child, pstRsp);
        }
    }
    TevTrace(ulInfoId, "RUV_XmlGetPackageInfo: Exiting 0.");
}

OST_VOID RUV_XmlGetChannelInfo(OST_UINT32 ulInfoId, const OST_XMLNODE_S *cur,
                               OST_RSP_UPDATESDB_S *pstRsp) {
    TevTrace(ulInfoId, "RUV_XmlParseChannelInfo: Entering 0.");
    for (const OST_XMLNODE_S *child = cur->first; child != nullptr; child = child->next) {
        // The three containers are treated alike, so the record does not tell which of them a
        // package came from. If several are present, the later one in the document overwrites the
        // earlier.
        if (Is(child, "majorPackage") || Is(child, "minorPackageList") ||
            Is(child, "packageInfo")) {
            RUV_XmlGetPackage(ulInfoId, child, pstRsp);
        } else if (Is(child, "url")) {
            CopyValue(pstRsp->szServerAddr, child);
        } else if (Is(child, "protocol")) {
            CopyValue(pstRsp->szProtocol, child);
        } else if (Is(child, "userName")) {
            CopyValue(pstRsp->szUserName, child);
        } else if (Is(child, "password")) {
            CopyValue(pstRsp->szPassword, child);
        } else if (Is(child, "pathIndex")) {
            CopyValue(pstRsp->szPathIndex, child);
        } else if (Is(child, "port")) {
            // The port goes into its own field; the address taken from "url" is stored as text and
            // not split.
            pstRsp->usServerPort = static_cast<OST_USHORT>(Number(child));
        }
    }
    TevTrace(ulInfoId, "RUV_XmlParseChannelInfo: Exiting 0.");
}

// With several channels each one writes to the same record, so later values replace earlier ones
// field by field.
OST_VOID RUV_XmlGetSdbInfo(OST_UINT32 ulInfoId, const OST_XMLNODE_S *cur,
                           OST_RSP_UPDATESDB_S *pstRsp) {
    TevTrace(ulInfoId, "RUV_XmlParseSdbInfo: Entering 0.");
    for (const OST_XMLNODE_S *child = cur->first; child != nullptr; child = child->next) {
        if (Is(child, "channel")) {
            RUV_XmlGetChannelInfo(ulInfoId, child, pstRsp);
        }
    }
    TevTrace(ulInfoId, "RUV_XmlParseSdbInfo: Exiting 0.");
}

// Follows the same course as the server-list parser but fills a single update record, with
// channels and packages nested below "sdbInfo".
OST_INT32 RUV_XmlParseUpdateInfo(OST_UINT32 ulInfoId, OST_INT8 *pcXmlBuffer, OST_UINT32 ulXmlSize,
                                 OST_RSP_UPDATESDB_S *pstRspUpdateSdb) {
    TevTrace(ulInfoId, "RUV_XmlParsePackageUpdateInfo: Entering 0.");
    // These checks run before anything is allocated, so this exit has no tree to delete.
    if (pcXmlBuffer == nullptr || ulXmlSize == 0 || pstRspUpdateSdb == nullptr ||
        ulXmlSize > 0x7FFFFFFFu) {
        return TevError(ulInfoId, "RUV_XmlParseUpdateInfo: Invalid args.", TEV_ERR_XML_ARGS);
    }
    OST_XMLNODE_S *top = RUV_XmlReadText(ulInfoId, pcXmlBuffer, static_cast<OST_INT32>(ulXmlSize));
    if (top == nullptr) {
        return TevError(ulInfoId, "RUV_XmlParseUpdateInfo: XmlFile read error !.",
                        TEV_ERR_XML_READ);
    }
    const OST_XMLNODE_S *doc = top->first;
    if (!Is(doc, "updateInfo")) {
        // The two failures have separate codes: unreadable XML is reported above, and readable XML
        // with another document element here.
        RUV_XmlDelDoc(top, OST_XML_DEL_DEPTH);
        return TevError(ulInfoId, "RUV_XmlParseUpdateInfo: The format of XmlFile error .",
                        TEV_ERR_XML_NOT_UPDATE_INFO);
    }
    for (const OST_XMLNODE_S *child = doc->first; child != nullptr; child = child->next) {
        if (Is(child, "devInfo")) {
            RUV_XmlGetDeviceInfo(ulInfoId, child, pstRspUpdateSdb);
        } else if (Is(child, "sdbInfo")) {
            RUV_XmlGetSdbInfo(ulInfoId, child, pstRspUpdateSdb);
        } else if (Is(child, "version")) {
            CopyValue(pstRspUpdateSdb->szLibVer, child);
        } else if (Is(child, "resCode")) {
            // As with the server list, a code reporting a server-side failure still leads to
            // TEV_OK, which only says that the document was parsed.
            pstRspUpdateSdb->ulResCode = static_cast<OST_UINT32>(Number(child));
        } else if (Is(child, "sdbActIndex")) {
            // A negative index keeps its sign bits when widened, so -1 can still be recognised as
            // all ones.
            pstRspUpdateSdb->ulSdbActIndex = Widened(child);
        }
    }
    RUV_XmlDelDoc(top, OST_XML_DEL_DEPTH);
    TevTrace(ulInfoId, "RUV_XmlParseUpdateInfo: Exiting 0.");
    return TEV_OK;
}
