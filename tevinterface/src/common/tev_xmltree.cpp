#include "tev_xmltree.h"

#include "tev_base.h"
#include "tev_utils.h"

namespace {

// RUV_XmlAddSBC subtracts 4 from the unsigned size, so a starting size below 4 would wrap around
// and the buffer would not grow in time.
constexpr OST_UINT32 kScratchStart = 64;
// Lies outside the byte range 0 to 255, so it cannot be mistaken for a character.
// RUV_XmlElementParse also returns it for failure.
constexpr OST_INT32 kEnd = -1;

/* Where a cursor is parked once the input has ended at a refused byte, so
 * every later read sees the end without logging again. */
constexpr OST_INT8 kParkedEnd[1] = {'\0'};

// A null name matches nothing, not even another null.
bool NameIs(const OST_INT8 *a, const OST_INT8 *b) {
    return a != nullptr && b != nullptr && TevStrCmp(a, b) == 0;
}

// Gives the log calls a printable text for a text node, a null node or an element whose name is
// not set yet.
const OST_INT8 *NameOr(const OST_XMLNODE_S *node, const OST_INT8 *fallback) {
    const OST_INT8 *name = RUV_XmlElementGetName(node);
    return name != nullptr ? name : fallback;
}

/* A processing instruction keeps its '?' as the first character of its name;
 * an element's name can never start with one. */
bool IsProcessingInstruction(const OST_XMLNODE_S *node) {
    const OST_INT8 *name = RUV_XmlElementGetName(node);
    return name != nullptr && name[0] == '?';
}

/* The next character within the budget, counting it. */
OST_INT32 NextChar(OST_UINT32 ulInfoId, OST_VOID *pData, OST_INT32 *budget) {
    // The budget is tested before the cursor is touched, so a buffer without a terminator is not
    // read past its stated length. Reaching the end costs no budget.
    if (*budget <= 0) {
        return kEnd;
    }
    OST_INT32 ch = RUV_XmlGetSBC(ulInfoId, pData);
    if (ch != kEnd) {
        --*budget;
    }
    return ch;
}

/* A text of the tree may be the answer's download password: every block of
 * the tree is wiped before it goes back to the host. */
void ReleaseText(OST_INT8 *p) {
    if (p != nullptr) {
        TevWipeAndFree(p, TevStrLen(p) + 1);
    }
}

/* A growing scratch text: start, write position and size. It owns its
 * block, released when the scratch goes out of scope. */
struct Scratch {
    OST_INT8 *start = nullptr;
    OST_INT8 *pos = nullptr;
    OST_UINT32 size = 0;

    Scratch() = default;
    // A copy would release the same block a second time.
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    ~Scratch() { Release(); }

    bool Init(OST_UINT32 ulSize) {
        start = static_cast<OST_INT8 *>(TevMalloc(ulSize));
        if (start == nullptr) {
            return false;
        }
        (void)TevMemset(start, ulSize, 0, ulSize);
        pos = start;
        size = ulSize;
        return true;
    }
    bool Add(OST_UINT32 ulInfoId, OST_INT32 ch) {
        return RUV_XmlAddSBC(ulInfoId, ch, &pos, &start, &size) == 0;
    }
    /* Terminates the text; the write position always leaves room for it. */
    const OST_INT8 *Text() {
        *pos = '\0';
        return start;
    }
    OST_UINT32 Length() const { return static_cast<OST_UINT32>(pos - start); }
    void Reset() {
        pos = start;
        *pos = '\0';
    }
    void Release() {
        TevWipeAndFree(start, size);
        start = pos = nullptr;
        size = 0;
    }
};

void LogExpectedGt(OST_UINT32 ulInfoId, OST_INT32 after, OST_INT32 got, const OST_INT8 *element) {
    // The end of input is -1 and has no printable form, so it is shown as a blank.
    TEV_LOG(ulInfoId, OST_PRINT_DEBUG,
            "[ERROR] %s Expected '>' after '%c' for element %s, but got '%c' !\n",
            "RUV_XmlElementParse: ", after, element, got > 0 ? got : ' ');
}

/* An attribute name that starts with *ch; a quoted one runs through its
 * closing quote. Leaves in *ch the character after the name (possibly the
 * end); false when the input ends inside quotes or the scratch cannot grow. */
bool ReadAttributeName(OST_UINT32 ulInfoId, OST_VOID *pData, OST_INT32 *budget, Scratch &name,
                       OST_INT32 *ch) {
    name.Reset();
    if (!name.Add(ulInfoId, *ch)) {
        return false;
    }
    // The quotes stay part of the name: "a b"=1 yields a name of five characters, both quotes
    // included.
    if (*ch == '"' || *ch == '\'') {
        OST_INT32 quote = *ch;
        do {
            *ch = NextChar(ulInfoId, pData, budget);
            if (*ch == kEnd || !name.Add(ulInfoId, *ch)) {
                return false;
            }
        } while (*ch != quote);
        *ch = NextChar(ulInfoId, pData, budget);
        return true;
    }
    for (;;) {
        *ch = NextChar(ulInfoId, pData, budget);
        // The end of input counts as the end of the name here. The caller then rejects it because
        // no '=' follows.
        if (*ch == kEnd || RUV_Isspace(*ch) != 0 || *ch == '=' || *ch == '/' || *ch == '>' ||
            *ch == '?') {
            return true;
        }
        if (!name.Add(ulInfoId, *ch)) {
            return false;
        }
    }
}

/* The value after an attribute's '=': blanks skipped, then a quoted value
 * through its quote (*ch becomes 0) or a bare one up to the first blank, '=',
 * '/' or '>' (left in *ch). false at the end of input or when the scratch
 * cannot grow. */
bool ReadAttributeValue(OST_UINT32 ulInfoId, OST_VOID *pData, OST_INT32 *budget, Scratch &value,
                        OST_INT32 *ch) {
    do {
        *ch = NextChar(ulInfoId, pData, budget);
    } while (*ch != kEnd && RUV_Isspace(*ch) != 0);
    if (*ch == kEnd) {
        return false;
    }
    // The scratch still holds the previous attribute's value.
    value.Reset();
    if (*ch == '"' || *ch == '\'') {
        OST_INT32 quote = *ch;
        for (;;) {
            *ch = NextChar(ulInfoId, pData, budget);
            if (*ch == kEnd) {
                return false;
            }
            // The closing quote is consumed and not stored. The 0 in *ch tells the caller that no
            // lookahead character is pending, so it reads on for the next attribute. An empty pair
            // of quotes gives an empty value, not a missing one.
            if (*ch == quote) {
                *ch = 0;
                return true;
            }
            if (!value.Add(ulInfoId, *ch)) {
                return false;
            }
        }
    }
    for (;;) {
        if (!value.Add(ulInfoId, *ch)) {
            return false;
        }
        *ch = NextChar(ulInfoId, pData, budget);
        // A '?' does not end a bare value, unlike a name: x=b?c gives the value b?c. The stop
        // character has already been consumed, so it must reach the caller through *ch.
        if (*ch == kEnd || RUV_Isspace(*ch) != 0 || *ch == '=' || *ch == '/' || *ch == '>') {
            return true;
        }
    }
}

}  // namespace

// pData is the address of the caller's cursor, not the text itself, because the cursor has to
// move.
OST_INT32 RUV_XmlGetSBC(OST_UINT32 ulInfoId, OST_VOID *pData) {
    auto **ppcCursor = static_cast<OST_INT8 **>(pData);
    // Read as unsigned, so bytes from 0x80 up stay positive and fail the range test below instead
    // of becoming negative characters.
    OST_UINT8 b = static_cast<OST_UINT8>(**ppcCursor);
    // The cursor stays on the terminator, so repeated reads keep reporting the end.
    if (b == 0) {
        return kEnd;
    }
    // Tab, line feed, carriage return and 0x20 to 0x7F pass. Any other byte, including the first
    // byte of a multi-byte UTF-8 character, ends the input.
    if (b == 0x09 || b == 0x0A || b == 0x0D || (b >= 0x20 && b <= 0x7F)) {
        ++*ppcCursor;
        return b;
    }
    TEV_LOG(ulInfoId, OST_PRINT_DEBUG,
            "[ERROR] %s Bad char 0x%02x not allowed by UTF8_XML standard !\n",
            "RUV_XmlGetSBC: ", static_cast<OST_UINT32>(b));
    *ppcCursor = const_cast<OST_INT8 *>(kParkedEnd);
    return kEnd;
}

OST_INT32 RUV_XmlAddSBC(OST_UINT32 ulInfoId, OST_INT32 ch, OST_INT8 **pcBufptr, OST_INT8 **pcBufstr,
                        OST_UINT32 *ulBufsize) {
    if (pcBufptr == nullptr || pcBufstr == nullptr || *pcBufstr == nullptr ||
        ulBufsize == nullptr) {
        return 1;
    }
    OST_UINT32 ulOffset = static_cast<OST_UINT32>(*pcBufptr - *pcBufstr);
    if (ulOffset >= *ulBufsize - 4) {
        OST_UINT32 ulNew = (*ulBufsize <= 1023) ? *ulBufsize * 2 : *ulBufsize + 1024;
        auto *pcNew = static_cast<OST_INT8 *>(TevMalloc(ulNew));
        if (pcNew == nullptr) {
            TevWipeAndFree(*pcBufstr, *ulBufsize);
            *pcBufstr = nullptr;
            *pcBufptr = nullptr;
            TEV_LOG(ulInfoId, OST_PRINT_DEBUG,
                    "[ERROR] %s Expand string buffer to %d bytes failed!\n",
                    "RUV_XmlAddSBC: ", static_cast<OST_INT32>(ulNew));
            return 1;
        }
        (void)TevMemset(pcNew, ulNew, 0, ulNew);
        (void)TevMemcpy(pcNew, ulNew, *pcBufstr, ulOffset);
        TevWipeAndFree(*pcBufstr, *ulBufsize);
        *pcBufstr = pcNew;
        *pcBufptr = pcNew + ulOffset;
        *ulBufsize = ulNew;
    }
    **pcBufptr = static_cast<OST_INT8>(ch);
    ++*pcBufptr;
    return 0;
}

OST_INT8 *RUV_XmlStrdup(OST_UINT32 ulInfoId, const OST_INT8 *s1) {
    // A null input gives null without a log entry, so a caller that must tell it from lack of
    // memory has to check its own argument, as RUV_XmlElementSetProp does.
    if (s1 == nullptr) {
        return nullptr;
    }
    OST_UINT32 ulLen = TevStrLen(s1);
    auto *pcCopy = static_cast<OST_INT8 *>(TevMalloc(ulLen + 1));
    if (pcCopy == nullptr) {
        return TevError(ulInfoId, "RUV_XmlStrdup: RUV_XmlMalloc failed !",
                        static_cast<OST_INT8 *>(nullptr));
    }
    (void)TevMemcpy(pcCopy, ulLen + 1, s1, ulLen + 1);
    return pcCopy;
}

// Appends the node as the last child of pstRootNode, which keeps children in document order. With
// a null root the node stands alone, as the top of a tree does.
OST_XMLNODE_S *RUV_XmlNewNode(OST_UINT32 ulInfoId, OST_XMLNODE_S *pstRootNode, OST_UINT32 type) {
    auto *node = static_cast<OST_XMLNODE_S *>(TevMalloc(sizeof(OST_XMLNODE_S)));
    if (node == nullptr) {
        return TevError(ulInfoId, "RUV_XmlNewNode: RUV_XmlMalloc failed !",
                        static_cast<OST_XMLNODE_S *>(nullptr));
    }
    (void)TevMemset(node, sizeof(*node), 0, sizeof(*node));
    // The links, name, text and attributes start out zeroed, so a node abandoned half filled can
    // still go through RUV_XmlDelDoc.
    node->type = type;
    if (pstRootNode != nullptr) {
        node->root = pstRootNode;
        // The old last child must be picked up before last is overwritten below.
        node->prev = pstRootNode->last;
        if (pstRootNode->last != nullptr) {
            pstRootNode->last->next = node;
        } else {
            pstRootNode->first = node;
        }
        pstRootNode->last = node;
    }
    return node;
}

// Unlinks the node from its parent and siblings but keeps its own children attached. Nothing is
// released.
OST_VOID RUV_XmlRemoveNode(OST_XMLNODE_S *node) {
    if (node == nullptr || node->root == nullptr) {
        return;
    }
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    } else {
        node->root->first = node->next;
    }
    if (node->next != nullptr) {
        node->next->prev = node->prev;
    } else {
        node->root->last = node->prev;
    }
    // With root cleared, a second call returns at once and leaves the former siblings alone.
    node->root = nullptr;
    node->prev = nullptr;
    node->next = nullptr;
}

OST_VOID RUV_XmlDelTextNode(OST_XMLNODE_S *node) {
    if (node != nullptr) {
        ReleaseText(node->value.textStr);
        node->value.textStr = nullptr;
    }
}

OST_VOID RUV_XmlDelElementNode(OST_XMLNODE_S *node) {
    if (node == nullptr) {
        return;
    }
    OST_XMLELEMENT_S &element = node->value.element;
    ReleaseText(element.name);
    element.name = nullptr;
    for (OST_INT32 i = 0; i < element.attrsNum; ++i) {
        ReleaseText(element.attrsPtr[i].name);
        ReleaseText(element.attrsPtr[i].value);
    }
    TevWipeAndFree(element.attrsPtr,
                   static_cast<OST_UINT32>(element.attrsNum) * sizeof(OST_XMLATTR_S));
    element.attrsPtr = nullptr;
    element.attrsNum = 0;
}

OST_VOID RUV_XmlDelDoc(OST_XMLNODE_S *node, OST_UINT32 uiDepMax) {
    if (node == nullptr || uiDepMax == 0) {
        return;
    }
    RUV_XmlRemoveNode(node);
    /* Post-order walk without recursion, so no tree leaks or overflows the
     * stack whatever its depth or width. */
    OST_XMLNODE_S *cur = node;
    while (cur != nullptr) {
        if (cur->first != nullptr) {
            cur = cur->first;
            continue;
        }
        OST_XMLNODE_S *parent = (cur == node) ? nullptr : cur->root;
        RUV_XmlRemoveNode(cur);
        if (cur->type == OST_XML_TEXT_NODE) {
            RUV_XmlDelTextNode(cur);
        } else {
            RUV_XmlDelElementNode(cur);
        }
        TevWipeAndFree(cur, sizeof(*cur));
        cur = parent;
    }
}

OST_INT8 *RUV_XmlElementGetName(const OST_XMLNODE_S *node) {
    if (node == nullptr || node->type != OST_XML_ELEMENT_NODE) {
        return nullptr;
    }
    return node->value.element.name;
}

// Looks at the first child only: a text gives its characters, an element gives its name. So
// <a>5</a> yields 5 and <a><b/></a> yields b. The string belongs to the child node.
OST_INT8 *RUV_XmlElementGetContent(const OST_XMLNODE_S *node) {
    if (node == nullptr || node->type != OST_XML_ELEMENT_NODE || node->first == nullptr) {
        return nullptr;
    }
    const OST_XMLNODE_S *child = node->first;
    return child->type == OST_XML_TEXT_NODE ? child->value.textStr : child->value.element.name;
}

OST_INT8 *RUV_XmlElementGetProp(OST_UINT32 ulInfoId, const OST_XMLNODE_S *elementNode,
                                const OST_INT8 *attrName) {
    if (elementNode == nullptr || elementNode->type != OST_XML_ELEMENT_NODE ||
        attrName == nullptr) {
        return TevError(ulInfoId, "RUV_XmlElementGetProp: Invalid args!",
                        static_cast<OST_INT8 *>(nullptr));
    }
    const OST_XMLELEMENT_S &element = elementNode->value.element;
    // A null result means either that the attribute is absent or that its stored value is null.
    for (OST_INT32 i = 0; i < element.attrsNum; ++i) {
        if (NameIs(element.attrsPtr[i].name, attrName)) {
            return element.attrsPtr[i].value;
        }
    }
    return nullptr;
}

OST_INT32 RUV_XmlElementNewProp(OST_UINT32 ulInfoId, OST_XMLNODE_S *elementNode,
                                const OST_INT8 *attrName, OST_INT8 *attrValue) {
    if (elementNode == nullptr || elementNode->type != OST_XML_ELEMENT_NODE ||
        attrName == nullptr) {
        return 1;
    }
    OST_XMLELEMENT_S &element = elementNode->value.element;
    for (OST_INT32 i = 0; i < element.attrsNum; ++i) {
        if (NameIs(element.attrsPtr[i].name, attrName)) {
            ReleaseText(element.attrsPtr[i].value);
            element.attrsPtr[i].value = attrValue;
            return 0;
        }
    }
    OST_UINT32 ulCount = static_cast<OST_UINT32>(element.attrsNum) + 1;
    auto *pstAttrs = static_cast<OST_XMLATTR_S *>(TevMalloc(ulCount * sizeof(OST_XMLATTR_S)));
    OST_INT8 *pcName = (pstAttrs != nullptr) ? RUV_XmlStrdup(ulInfoId, attrName) : nullptr;
    if (pstAttrs == nullptr || pcName == nullptr) {
        TevRelease(pstAttrs);
        TEV_LOG(ulInfoId, OST_PRINT_DEBUG,
                "[ERROR] %s Allocate memory failed for attribute '%s' in element %s !\n",
                "RUV_XmlElementNewProp: ", attrName, NameOr(elementNode, "(null)"));
        return 1;
    }
    if (element.attrsNum > 0) {
        (void)TevMemcpy(pstAttrs, ulCount * sizeof(OST_XMLATTR_S), element.attrsPtr,
                        (ulCount - 1) * sizeof(OST_XMLATTR_S));
    }
    TevWipeAndFree(element.attrsPtr, (ulCount - 1) * sizeof(OST_XMLATTR_S));
    pstAttrs[ulCount - 1].name = pcName;
    pstAttrs[ulCount - 1].value = attrValue;
    element.attrsPtr = pstAttrs;
    element.attrsNum = static_cast<OST_INT32>(ulCount);
    return 0;
}

OST_VOID RUV_XmlElementSetProp(OST_UINT32 ulInfoId, OST_XMLNODE_S *elementNode,
                               const OST_INT8 *attrName, const OST_INT8 *attrValue) {
    if (elementNode == nullptr || elementNode->type != OST_XML_ELEMENT_NODE ||
        attrName == nullptr) {
        (void)TevError(ulInfoId, "RUV_XmlElementSetProp: Invalid args!", 0);
        return;
    }
    OST_INT8 *pcCopy = RUV_XmlStrdup(ulInfoId, attrValue);
    if (attrValue != nullptr && pcCopy == nullptr) {
        return; /* no attribute rather than one without its value */
    }
    if (RUV_XmlElementNewProp(ulInfoId, elementNode, attrName, pcCopy) != 0) {
        ReleaseText(pcCopy);
    }
}

// Reads the attributes after an element's name. Returns '>' when the element stays open, '/' or
// '?' when the tag closes itself, and kEnd on failure. Attributes read before a failure stay on
// curNode for the caller to release with the node.
OST_INT32 RUV_XmlElementParse(OST_UINT32 ulInfoId, OST_XMLNODE_S *curNode, OST_VOID *pData,
                              OST_INT32 **lDatalen) {
    if (curNode == nullptr || pData == nullptr || lDatalen == nullptr || *lDatalen == nullptr) {
        return kEnd;
    }
    OST_INT32 *budget = *lDatalen;
    const OST_INT8 *pcElement = NameOr(curNode, "(null)");
    // Name and value need separate scratches: pcName points into the first one while the value is
    // being read into the second.
    Scratch name;
    Scratch value;
    if (!name.Init(kScratchStart)) {
        return TevError(ulInfoId, "RUV_XmlElementParse: Allocate memory for name failed!", kEnd);
    }
    if (!value.Init(kScratchStart)) {
        return TevError(ulInfoId, "RUV_XmlElementParse: Allocate memory for value failed!", kEnd);
    }

    OST_INT32 ch = kEnd;
    while (*budget > 0) {
        ch = NextChar(ulInfoId, pData, budget);
        if (ch == kEnd) {
            return kEnd;
        }
        if (RUV_Isspace(ch) != 0) {
            continue;
        }
        if (ch == '<') {
            TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s Only '<' in element %s !\n",
                    "RUV_XmlElementParse: ", pcElement);
            return kEnd;
        }
        if (ch == '>') {
            return '>';
        }
        if (ch == '/' || ch == '?') {
            OST_INT32 next = NextChar(ulInfoId, pData, budget);
            // The two characters must be adjacent, so "/ >" is refused.
            if (next != '>') {
                LogExpectedGt(ulInfoId, ch, next, pcElement);
                return kEnd;
            }
            return ch;
        }

        if (!ReadAttributeName(ulInfoId, pData, budget, name, &ch)) {
            return kEnd;
        }
        const OST_INT8 *pcName = name.Text();
        // A repeated attribute fails the whole parse, as in <a x="1" x="2">.
        if (RUV_XmlElementGetProp(ulInfoId, curNode, pcName) != nullptr) {
            return kEnd;
        }

        // Blanks may stand before the '='; those after it are skipped by ReadAttributeValue.
        while (ch != kEnd && RUV_Isspace(ch) != 0) {
            ch = NextChar(ulInfoId, pData, budget);
        }
        if (ch != '=') {
            TEV_LOG(ulInfoId, OST_PRINT_DEBUG,
                    "[ERROR] %s Missing value for attribute '%s' in element %s !\n",
                    "RUV_XmlElementParse: ", pcName, pcElement);
            return kEnd;
        }
        if (!ReadAttributeValue(ulInfoId, pData, budget, value, &ch)) {
            return kEnd;
        }
        RUV_XmlElementSetProp(ulInfoId, curNode, pcName, value.Text());
        if (RUV_XmlElementGetProp(ulInfoId, curNode, pcName) == nullptr) {
            return kEnd; /* no memory for it */
        }

        // A bare value may have run into the end of the tag. For <a x=1/> the value is 1 and ch
        // holds '/', so the '>' is still to be read here.
        if (ch == '/' || ch == '?') {
            OST_INT32 next = NextChar(ulInfoId, pData, budget);
            if (next != '>') {
                TEV_LOG(ulInfoId, OST_PRINT_DEBUG,
                        "[ERROR] %s Expected '>' after '%c' but got '%c' instead for element %s!\n",
                        "RUV_XmlElementParse: ", ch, next > 0 ? next : ' ', pcElement);
                return kEnd;
            }
            return ch;
        }
        if (ch == '>') {
            return '>';
        }
        if (ch == kEnd) {
            return kEnd;
        }
    }
    return ch;
}

namespace {

/* The parser's state between characters. */
struct XmlReader {
    OST_UINT32 ulInfoId;
    OST_VOID *pData;
    OST_INT32 *budget;
    // Collects either character data or a tag's name, so it must be emptied whenever one gives way
    // to the other.
    Scratch buf;
    // The first node made. Every other node hangs below it, so deleting it deletes all that was
    // built.
    OST_XMLNODE_S *first = nullptr;
    // The innermost open element, which receives new nodes. Null before the first tag, and again
    // once a top element without a declaration above it is closed.
    OST_XMLNODE_S *parent = nullptr;

    OST_INT32 Next() { return NextChar(ulInfoId, pData, budget); }

    /* A node below the current parent. A second top-level node would hang
     * nowhere, so it is refused. */
    OST_XMLNODE_S *NewNode(OST_UINT32 type) {
        if (parent == nullptr && first != nullptr) {
            return nullptr;
        }
        OST_XMLNODE_S *node = RUV_XmlNewNode(ulInfoId, parent, type);
        if (node != nullptr && first == nullptr) {
            first = node;
        }
        return node;
    }

    OST_XMLNODE_S *Fail() {
        RUV_XmlDelDoc(first, OST_XML_DEL_DEPTH);
        first = nullptr;
        return nullptr;
    }

    bool AddText() {
        OST_XMLNODE_S *node = NewNode(OST_XML_TEXT_NODE);
        if (node == nullptr) {
            TEV_LOG(ulInfoId, OST_PRINT_DEBUG, "[ERROR] %s Add TEXT node to root <%s> failed!\n",
                    "RUV_XmlReadTextData: ", NameOr(parent, "null"));
            return false;
        }
        /* A text that cannot be copied fails the parse: a tree missing it
         * would read as an answer without the value. */
        node->value.textStr = RUV_XmlStrdup(ulInfoId, buf.Text());
        // The name of the tag that ended this text is collected in the same buffer next.
        buf.Reset();
        return node->value.textStr != nullptr;
    }

    /* After "</name": the name must close the open element. */
    bool CloseTag(OST_INT32 ch) {
        const OST_INT8 *pcTag = buf.Text();
        // pcTag still starts with '/', hence the + 1. A processing instruction has no close tag,
        // so as the top node it stays open to the end.
        if (parent == nullptr || IsProcessingInstruction(parent) ||
            !NameIs(pcTag + 1, RUV_XmlElementGetName(parent))) {
            TEV_LOG(ulInfoId, OST_PRINT_DEBUG,
                    "[ERROR] %s Close tag <%s> is not matched under root <%s> !\n",
                    "RUV_XmlReadTextData: ", pcTag, NameOr(parent, "(null)"));
            return false;
        }
        // Whatever stands between the name and '>' is skipped, so </a  > closes a.
        while (ch != '>' && ch != kEnd) {
            ch = Next();
        }
        parent = parent->root;
        return true;
    }

    /* After "<?": everything through the next "?>". */
    bool ProcessingInstruction() {
        // The '?' is already in buf, so "<?>" ends at once. Everything but the final '>' is kept
        // as the name, without splitting off attributes: <?xml version="1.0"?> is stored as ?xml
        // version="1.0"?.
        OST_INT32 prev = '?';
        for (;;) {
            OST_INT32 ch = Next();
            if (ch == kEnd) {
                TevError(
                    ulInfoId,
                    "RUV_XmlReadTextData: Early OST_END_OF_FILE in processing instruction node !",
                    0);
                return false;
            }
            if (ch == '>' && prev == '?') {
                break;
            }
            if (!buf.Add(ulInfoId, ch)) {
                return false;
            }
            prev = ch;
        }
        OST_XMLNODE_S *node = NewNode(OST_XML_ELEMENT_NODE);
        if (node == nullptr) {
            TEV_LOG(ulInfoId, OST_PRINT_DEBUG,
                    "[ERROR] %s Add processing instruction node to root <%s> failed!\n",
                    "RUV_XmlReadTextData: ", NameOr(parent, "null"));
            return false;
        }
        node->value.element.name = RUV_XmlStrdup(ulInfoId, buf.Text());
        if (node->value.element.name == nullptr) {
            return false;
        }
        if (parent == nullptr) {
            parent = node; /* the XML declaration becomes the top node */
        }
        return true;
    }

    bool StartTag(OST_INT32 ch) {
        OST_XMLNODE_S *node = NewNode(OST_XML_ELEMENT_NODE);
        if (node == nullptr) {
            TEV_LOG(ulInfoId, OST_PRINT_DEBUG,
                    "[ERROR] %s Add element node to parent <%s> failed!\n",
                    "RUV_XmlReadTextData: ", NameOr(parent, "null"));
            return false;
        }
        // The node is already linked into the tree, so on failure Fail releases it along with the
        // rest.
        node->value.element.name = RUV_XmlStrdup(ulInfoId, buf.Text());
        if (node->value.element.name == nullptr) {
            return false;
        }
        bool bEmpty = false;
        if (ch != kEnd && RUV_Isspace(ch) != 0) {
            // RUV_XmlElementParse wants a pointer to a pointer; the count it lowers is still the
            // shared budget.
            OST_INT32 *pBudget = budget;
            OST_INT32 end = RUV_XmlElementParse(ulInfoId, node, pData, &pBudget);
            if (end == kEnd) {
                return false;
            }
            bEmpty = (end == '/' || end == '?');
        } else if (ch == '/') {
            OST_INT32 next = Next();
            if (next != '>') {
                TEV_LOG(ulInfoId, OST_PRINT_DEBUG,
                        "[ERROR] %s Expected > for element <%s/> but got '%c' !\n",
                        "RUV_XmlReadTextData: ", NameOr(node, "(null)"), next > 0 ? next : ' ');
                // Fail deletes first afterwards, so first must not keep pointing at the node
                // released here.
                if (node == first) {
                    first = nullptr;
                }
                RUV_XmlDelDoc(node, OST_XML_DEL_DEPTH);
                return false;
            }
            bEmpty = true;
        }
        // The element takes in what follows until CloseTag steps back up. If its tag used up the
        // budget, nothing can follow and the parent is left alone.
        if (!bEmpty && *budget > 0) {
            parent = node;
        }
        return true;
    }

    bool Tag() {
        // Text before the '<' becomes a node first, otherwise the tag's name would be appended to
        // it.
        if (buf.Length() > 0 && !AddText()) {
            return false;
        }
        OST_INT32 ch = kEnd;
        for (;;) {
            ch = Next();
            // A leading '/' belongs to the name and marks a close tag; a later one ends it. So
            // </a> collects /a, while <a/> collects a and leaves '/' in ch.
            if (ch == kEnd || RUV_Isspace(ch) != 0 || ch == '>' ||
                (ch == '/' && buf.Length() > 0)) {
                break;
            }
            if (ch == '<') {
                TevError(ulInfoId, "RUV_XmlReadTextData: Only '<' in element !", 0);
                return false;
            }
            if (!buf.Add(ulInfoId, ch)) {
                return false;
            }
            // Stops right after "<?", because an instruction's contents may include blanks, '<'
            // and '>' that would end or break a normal name.
            if (buf.Length() == 1 && buf.start[0] == '?') {
                break;
            }
        }
        bool bOk = false;
        const OST_INT8 *pcName = buf.Text();
        if (pcName[0] == '/') {
            bOk = CloseTag(ch);
        } else if (pcName[0] == '?' && pcName[1] == '\0') {
            bOk = ProcessingInstruction();
        } else {
            bOk = StartTag(ch);
        }
        // Not reset on failure, since a failed Add has left no block to write to.
        if (bOk) {
            buf.Reset();
        }
        return bOk;
    }

    OST_XMLNODE_S *Run() {
        if (!buf.Init(kScratchStart)) {
            return TevError(ulInfoId, "RUV_XmlReadTextData: Allocate string buffer failed!",
                            static_cast<OST_XMLNODE_S *>(nullptr));
        }
        while (*budget > 0) {
            OST_INT32 ch = Next();
            if (ch == kEnd) {
                break;
            }
            // Drops blanks inside text too, not just between tags: <a>10 20</a> yields 1020.
            // Attribute values are read elsewhere and keep their quoted blanks.
            if (RUV_Isspace(ch) != 0) {
                continue;
            }
            if (ch != '<') {
                if (!buf.Add(ulInfoId, ch)) {
                    return Fail();
                }
                continue;
            }
            if (!Tag()) {
                return Fail();
            }
        }
        // Nothing is open: either the top element was closed, or no node was opened and first may
        // be null. Text collected after the last tag is not added to the tree.
        if (parent == nullptr) {
            return first;
        }
        OST_XMLNODE_S *top = parent;
        while (top->root != nullptr) {
            top = top->root;
        }
        // The node still open may be the top one, as an XML declaration is. For <?xml?><a><b></b>
        // the open node is a and the top is the declaration, so the unclosed a fails the parse.
        if (parent != top) {
            TEV_LOG(ulInfoId, OST_PRINT_DEBUG,
                    "[ERROR] %s Close tag </%s> cannot be find under parent <%s> !\n",
                    "RUV_XmlReadTextData: ", NameOr(parent, "(null)"),
                    NameOr(parent->root, "(null)"));
            return Fail();
        }
        return top;
    }
};

}  // namespace

// pData is the address of the text cursor. Both it and *lDatalen are moved on by the parse. The
// caller owns the returned tree and releases it with RUV_XmlDelDoc; null means failure or no
// content.
OST_XMLNODE_S *RUV_XmlReadTextData(OST_UINT32 ulInfoId, OST_VOID *pData, OST_INT32 *lDatalen) {
    if (pData == nullptr || *static_cast<OST_INT8 **>(pData) == nullptr || lDatalen == nullptr) {
        return nullptr;
    }
    XmlReader reader{ulInfoId, pData, lDatalen, {}};
    return reader.Run();
}

// Works in place: anything before the first "<?" is overwritten, so the buffer must be writable
// and its contents may shift.
OST_XMLNODE_S *RUV_XmlReadText(OST_UINT32 ulInfoId, OST_INT8 *xmlFile, OST_INT32 filelen) {
    if (xmlFile == nullptr || filelen < 2) {
        return nullptr;
    }
    OST_INT32 n = 0;
    // The marker takes two characters, so the last start position is filelen - 2. A terminator
    // before it means there is no document.
    while (n <= filelen - 2 && !(xmlFile[n] == '<' && xmlFile[n + 1] == '?')) {
        if (xmlFile[n] == '\0') {
            return nullptr;
        }
        ++n;
    }
    if (n > filelen - 2) {
        return nullptr;
    }
    if (n > 0) {
        // With 20 characters and "<?" at index 2, 18 move to the front and the terminator goes to
        // index 18, inside the old length. At n = 0 no terminator is written and the budget alone
        // bounds the reading.
        OST_UINT32 ulRest = static_cast<OST_UINT32>(filelen - n);
        (void)TevMemmove(xmlFile, static_cast<OST_UINT32>(filelen), xmlFile + n, ulRest);
        filelen -= n;
        xmlFile[filelen] = '\0';
    }
    // The reader moves this local cursor, so xmlFile still marks the start of the buffer.
    OST_INT8 *pcCursor = xmlFile;
    OST_INT32 lBudget = filelen;
    return RUV_XmlReadTextData(ulInfoId, &pcCursor, &lBudget);
}
