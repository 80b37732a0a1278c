/* The XML reader's acceptance rules and error texts, and the two document readers. */
#include <cstring>
#include <string>

#include "proto_fixture.h"
#include "tev_xmlparser.h"
#include "tev_xmltree.h"

namespace {

// It is 38 characters long, a figure the budget test builds on. The parser tests put it first
// because a text without a declaration gives no tree.
constexpr char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Each test runs against the registered test host. The count of live allocations taken in SetUp is
// compared again in TearDown, so a test that gets a tree has to delete it, and a failed read has
// to free its partial nodes itself.
class XmlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(sdbtest::RegisterTestHost(), 0);
        Host().Reset();
        // Taken after the reset, so the later comparison measures growth during the test and does
        // not depend on the count being zero.
        m_before = Host().LiveAllocations();
    }
    void TearDown() override {
        /* Every tree, kept or failed, is released completely. */
        EXPECT_EQ(Host().LiveAllocations(), m_before);
        EXPECT_EQ(Host().Violations(), 0u);
    }
    sdbtest::TestHost &Host() { return sdbtest::TestHost::Get(); }

    /* Reads a copy of the text; the tree is the caller's. */
    OST_XMLNODE_S *Read(const std::string &text) {
        // The reader gets a writable buffer and an explicit length. Keeping the copy in the
        // fixture leaves that buffer alive after Read returns, until the next Read replaces it.
        m_text = text;
        return RUV_XmlReadText(0, m_text.data(), static_cast<OST_INT32>(m_text.size()));
    }
    std::string m_text;
    uint64_t m_before = 0;
};

// Building a std::string from a null pointer is undefined, so a missing name becomes "(null)".
// Tests can then compare absence like any other value.
std::string Name(const OST_XMLNODE_S *n) {
    const char *p = RUV_XmlElementGetName(n);
    return p == nullptr ? "(null)" : p;
}
// Same mapping as Name: "(null)" stands for an element without content, which stays distinct from
// an empty string.
std::string Content(const OST_XMLNODE_S *n) {
    const char *p = RUV_XmlElementGetContent(n);
    return p == nullptr ? "(null)" : p;
}

TEST_F(XmlTest, DeclarationIsTheTopNode) {
    // The text before the declaration must be skipped and the text after the root element must not
    // spoil the parse. The document mixes plain, empty, whitespace-laden and mixed content to
    // cover each child layout.
    OST_XMLNODE_S *top = Read("junk before " + std::string(kDecl) +
                              "<ServerInfo><version>1.2</version><empty/><path> /a b/c d\r\n"
                              "</path><mix>x<in/>y</mix></ServerInfo>trailing text");
    ASSERT_NE(top, nullptr) << Host().AllText();
    // The declaration is kept as one name, question marks included; its version and encoding are
    // not split off as attributes.
    EXPECT_EQ(Name(top), "?xml version=\"1.0\" encoding=\"UTF-8\"?");
    // The top node has nothing above it, and the document element hangs below it as its first
    // child.
    EXPECT_EQ(top->root, nullptr);
    const OST_XMLNODE_S *doc = top->first;
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(Name(doc), "ServerInfo");
    const OST_XMLNODE_S *version = doc->first;
    EXPECT_EQ(Content(version), "1.2");
    const OST_XMLNODE_S *empty = version->next;
    EXPECT_EQ(Name(empty), "empty");
    EXPECT_EQ(empty->first, nullptr);
    EXPECT_EQ(Content(empty), "(null)");
    const OST_XMLNODE_S *path = empty->next;
    EXPECT_EQ(Name(path), "path");
    EXPECT_EQ(Content(path), "/ab/cd"); /* white space is dropped, even inside */
    const OST_XMLNODE_S *mix = path->next;
    // The children of mix are the text x, the element in and the text y. Content looks at the
    // first child, so it gives "x" and leaves out the "y".
    EXPECT_EQ(Content(mix), "x");
    EXPECT_EQ(Content(mix->first->next), "(null)");
    EXPECT_EQ(Name(mix->first->next), "in");
    EXPECT_EQ(Name(mix->last), "(null)"); /* a text node has no element name */
    EXPECT_EQ(doc->last, mix);
    EXPECT_EQ(Content(doc), "version"); /* an element child gives its name */
    RUV_XmlDelDoc(top, OST_XML_DEL_DEPTH);
}

TEST_F(XmlTest, Attributes) {
    // Covers single quotes, double quotes, no quotes and blanks around the equals sign. The '>'
    // inside the quoted value of a must not end the tag.
    OST_XMLNODE_S *top =
        Read(std::string(kDecl) + "<p a='x > y' b=\"two words\" c=plain d = 'sp'/><q k=v>t</q>");
    ASSERT_NE(top, nullptr) << Host().AllText();
    const OST_XMLNODE_S *p = top->first;
    EXPECT_STREQ(RUV_XmlElementGetProp(0, p, "a"), "x > y");
    EXPECT_STREQ(RUV_XmlElementGetProp(0, p, "b"), "two words");
    EXPECT_STREQ(RUV_XmlElementGetProp(0, p, "c"), "plain");
    EXPECT_STREQ(RUV_XmlElementGetProp(0, p, "d"), "sp");
    // Attribute names are matched with case, so "A" does not find "a".
    EXPECT_EQ(RUV_XmlElementGetProp(0, p, "A"), nullptr);
    EXPECT_EQ(p->first, nullptr);
    // Two elements may follow the declaration side by side: q becomes the next sibling of p under
    // the top node.
    EXPECT_EQ(Name(p->next), "q");
    EXPECT_STREQ(RUV_XmlElementGetProp(0, p->next, "k"), "v");
    EXPECT_EQ(Content(p->next), "t");
    RUV_XmlDelDoc(top, OST_XML_DEL_DEPTH);
}

// One input that must give no tree. The name becomes part of the test name, so it has to be unique
// and may hold only characters googletest accepts there.
struct RejectCase {
    const char *name;
    std::string text;
    std::vector<std::string> lines; /* logged in this order; empty: no error line */
};

// Deriving from XmlTest brings in its TearDown, so every rejected text is also checked for nodes
// left behind.
class XmlRejectTest : public XmlTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(XmlRejectTest, FailsWithItsMessage) {
    const RejectCase &c = GetParam();
    EXPECT_EQ(Read(c.text), nullptr);
    const auto &lines = Host().Lines();
    // An empty list is a check of its own: the text is refused, yet no error line may appear, as
    // for a repeated attribute.
    if (c.lines.empty()) {
        EXPECT_EQ(Host().CountLines("[ERROR]"), 0u) << Host().AllText();
    }
    // The position only moves forward, so each wanted text must be found at or after the line that
    // matched the one before. Reaching the end of the log means it is missing or out of order.
    size_t at = 0;
    for (const std::string &want : c.lines) {
        while (at < lines.size() && lines[at].text.find(want) == std::string::npos) {
            ++at;
        }
        EXPECT_LT(at, lines.size()) << "missing in order: " << want << "\n" << Host().AllText();
    }
}

// A std::string, so that the table can append literals with +, which two character arrays do not
// allow.
const std::string D = kDecl;

// Each row is one broken text with the messages it must log. BadByte expects two in order: byte
// 0xC3 is refused, and then the end tag of a is reported as not found. The lambda at the end turns
// the row's name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Table, XmlRejectTest,
    ::testing::Values(
        RejectCase{"NoDeclaration", "<a>1</a>", {}},
        RejectCase{"BadByte",
                   D + "<a>caf\xC3\xA9</a>",
                   {"RUV_XmlGetSBC:  Bad char 0xc3 not allowed by UTF8_XML standard !",
                    "Close tag </a> cannot be find under parent <?xml"}},
        RejectCase{"MismatchedEndTag",
                   D + "<a><b></c></a>",
                   {"Close tag </c> is not matched under root <b> !"}},
        /* An end tag never closes the declaration. */
        RejectCase{"EndTagOfTheDeclaration",
                   "<?x?></?x?><a/>",
                   {"Close tag </?x?> is not matched under root <?x?> !"}},
        RejectCase{"UnclosedElement", D + "<a><b></b>", {"Close tag </a> cannot be find"}},
        RejectCase{"DuplicateAttribute", D + "<a k='1' k='2'/>", {}},
        RejectCase{"AttributeWithoutValue",
                   D + "<a k/>",
                   {"Missing value for attribute 'k' in element a !"}},
        RejectCase{"SlashWithoutGt", D + "<a/ >", {"Expected > for element <a/> but got ' ' !"}},
        RejectCase{"LtInName", D + "<a<b>", {"RUV_XmlReadTextData: Only '<' in element !"}},
        RejectCase{"LtInAttributes", D + "<a k='1' <", {"Only '<' in element a !"}},
        RejectCase{"OpenProcessingInstruction",
                   "<?xml version",
                   {"Early OST_END_OF_FILE in processing instruction node !"}},
        RejectCase{"ValueSlashWithoutGt",
                   D + "<a k=v/x>",
                   {"Expected '>' after '/' but got 'x' instead for element a!"}}),
    [](const ::testing::TestParamInfo<RejectCase> &info) { return info.param.name; });

TEST_F(XmlTest, ScratchBufferGrowthAndItsFailure) {
    /* A 5000-character text grows the buffer 64, 128, ..., 1024, 2048, ... */
    std::string doc = D + "<a>" + std::string(5000, 'x') + "</a>";
    // The size check that follows shows that no character is lost when the scratch buffer is moved
    // to a larger one.
    OST_XMLNODE_S *top = Read(doc);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(Content(top->first).size(), 5000u);
    RUV_XmlDelDoc(top, OST_XML_DEL_DEPTH);

    /* Every allocation in turn fails: the parse fails cleanly each time, and
     * no tree comes back with a name, text or attribute value missing. */
    for (int64_t n = 0; n < 40; ++n) {
        // The counter is read before the parse so that the difference covers this round alone.
        // Allocations count from 0: with n = 5 the failing one was reached if at least 6 were
        // made.
        const uint64_t calls = Host().MallocCalls();
        Host().FailMallocAt(n);
        OST_XMLNODE_S *t = Read(D + "<a k='v'>" + std::string(300, 'y') + "<b/></a>");
        const bool reached = Host().MallocCalls() - calls > static_cast<uint64_t>(n);
        // Switched off before the checks, so that nothing after the parse can run into the armed
        // failure.
        Host().FailMallocAt(-1);
        // A tree is allowed only when the parse needed no more than n allocations and so never met
        // the failing one. It must then be complete, down to the last child.
        if (t != nullptr) {
            EXPECT_FALSE(reached) << "failing allocation " << n << " still gave a tree";
            const OST_XMLNODE_S *a = t->first;
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(Name(a), "a");
            const char *k = RUV_XmlElementGetProp(0, a, "k");
            EXPECT_STREQ(k, "v");
            EXPECT_EQ(Content(a), std::string(300, 'y'));
            EXPECT_EQ(Name(a->last), "b");
            RUV_XmlDelDoc(t, OST_XML_DEL_DEPTH);
        }
        // Compared in every round, so a leak is reported with the allocation whose failure caused
        // it.
        EXPECT_EQ(Host().LiveAllocations(), m_before) << "failing allocation " << n;
    }
    // The 300-character text does not fit the first 64 bytes, so one of the rounds hits the growth
    // to 128. The log is not cleared between rounds, which is why one look after the loop is
    // enough.
    EXPECT_TRUE(Host().HasLine("RUV_XmlAddSBC:  Expand string buffer to 128 bytes failed!"));
}

TEST_F(XmlTest, TreesBeyondTheDeletionBudgetAreReleasedWhole) {
    // Two shapes strain the deletion differently: the wide tree has 1000 siblings with a text node
    // each, 2002 nodes with r and the declaration, while the deep one nests 500 elements.
    std::string wide = D + "<r>";
    for (int i = 0; i < 1000; ++i) {
        wide += "<s>1</s>";
    }
    wide += "</r>";
    std::string deep = D;
    for (int i = 0; i < 500; ++i) {
        deep += "<d>";
    }
    for (int i = 0; i < 500; ++i) {
        deep += "</d>";
    }
    for (const std::string &text : {wide, deep}) {
        OST_XMLNODE_S *top = Read(text);
        ASSERT_NE(top, nullptr);
        RUV_XmlDelDoc(top, OST_XML_DEL_DEPTH);
        EXPECT_EQ(Host().LiveAllocations(), m_before);
    }
    OST_XMLNODE_S *top = Read(D + "<a/>");
    RUV_XmlDelDoc(top, 0); /* a budget of 0 does nothing */
    EXPECT_GT(Host().LiveAllocations(), m_before);
    // The tree is still whole after the call with budget 0, so it can be deleted properly here;
    // otherwise TearDown would report it.
    RUV_XmlDelDoc(top, OST_XML_DEL_DEPTH);
}

TEST_F(XmlTest, BudgetStopsTheReader) {
    std::string text = D + "<a>1</a><b>";
    /* The budget ends right after </a>: what follows is never read. */
    OST_INT8 *cursor = text.data();
    // The declaration plus the 8 characters of "<a>1</a>", 38 + 8 = 46. The unclosed <b> behind
    // them would make the parse fail if it were read.
    OST_INT32 budget = static_cast<OST_INT32>(D.size() + 8);
    OST_XMLNODE_S *top = RUV_XmlReadTextData(0, &cursor, &budget);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->first->next, nullptr);
    RUV_XmlDelDoc(top, OST_XML_DEL_DEPTH);
}

/* ---- document readers ---- */

TEST_F(XmlTest, ServerDocument) {
    // Server1 and ServerBackup take a slot each and the lower-case server takes none, so
    // ServerBackup lands in slot 1. The unknown element inside devInfo must be ignored.
    std::string doc = D +
                      "<ServerInfo><version>1.2</version><resCode>200</resCode>"
                      "<devInfo><prdName>UTM</prdName><prdVer>V1</prdVer><devEsn>E1</devEsn>"
                      "<other>x</other></devInfo>"
                      "<Server1><address>10.0.0.1</address><port>70000</port></Server1>"
                      "<server><address>lower.case</address></server>"
                      "<ServerBackup><address>b.example</address><port>21</port></ServerBackup>";
    // Starting at slot 2, 18 more servers would run up to slot 19. The checks below look as far as
    // slot 15, and the call still has to succeed.
    for (int i = 0; i < 18; ++i) {
        doc += "<Server2><address>" + std::string(200, 'h') + "</address></Server2>";
    }
    doc += "</ServerInfo>";
    OST_RSP_GETSERVER_S rsp{};
    ASSERT_EQ(RUV_XmlParseServersInfo(0, doc.data(), doc.size(), &rsp), 0) << Host().AllText();
    EXPECT_STREQ(rsp.szLibVer, "1.2");
    EXPECT_EQ(rsp.ulResCode, 200u);
    EXPECT_STREQ(rsp.szPrdName, "UTM");
    EXPECT_STREQ(rsp.szPrdVer, "V1");
    EXPECT_STREQ(rsp.szDevEsn, "E1");
    EXPECT_STREQ(rsp.stServer[0].szServerAddr, "10.0.0.1");
    // 70000 - 65536 = 4464; an oversized port is neither refused nor clamped.
    EXPECT_EQ(rsp.stServer[0].usServerPort, 4464); /* 70000, low 16 bits */
    EXPECT_STREQ(rsp.stServer[1].szServerAddr, "b.example");
    // The comparison stops at the terminator, so the field must hold exactly 128 characters and a
    // closing null.
    EXPECT_EQ(rsp.stServer[2].szServerAddr, std::string(128, 'h')); /* truncated */
    EXPECT_EQ(rsp.stServer[15].szServerAddr, std::string(128, 'h'));
    EXPECT_TRUE(Host().HasLine("RUV_XmlParseServersInfo: Entering 0."));
    EXPECT_TRUE(Host().HasLine("RUV_XmlParseServer: Exiting 0."));
}

TEST_F(XmlTest, UpdateDocumentLastOccurrenceWins) {
    std::string doc =
        D +
        "<updateInfo><version>1.2</version><resCode>200</resCode>"
        "<sdbActIndex>17</sdbActIndex>"
        "<devInfo><prdName>UTM</prdName><prdVer>V1</prdVer><sdbName>IPS</sdbName>"
        "<sdbVer>1.0</sdbVer><devEsn>E1</devEsn></devInfo>"
        "<sdbInfo>"
        "<channel><url>first</url><protocol>FTP</protocol><port>21</port>"
        "<userName>u1</userName><password>p1</password><pathIndex>i1</pathIndex>"
        "<majorPackage><package version='1.1'><path>a/one.zip</path><size>10</size>"
        "<sign>AA</sign></package></majorPackage></channel>"
        "<channel><url>127.0.0.1</url><protocol>HTTP</protocol><port>8080</port>"
        "<userName>u2</userName><password>p2</password><pathIndex>i2</pathIndex>"
        "<minorPackageList><package version='1.2'><path>sdb/IPS_1.2.zip</path>"
        "<size>3000000000</size><sign>0123456789ABCDEF0123456789ABCDEF</sign></package>"
        "<package><path>" +
        std::string(200, 'p') +
        "</path></package>"
        "</minorPackageList></channel></sdbInfo></updateInfo>";
    OST_RSP_UPDATESDB_S rsp{};
    ASSERT_EQ(RUV_XmlParseUpdateInfo(0, doc.data(), doc.size(), &rsp), 0) << Host().AllText();
    EXPECT_STREQ(rsp.szLibVer, "1.2");
    EXPECT_EQ(rsp.ulResCode, 200u);
    EXPECT_EQ(rsp.ulSdbActIndex, 17u);
    EXPECT_STREQ(rsp.szSdbName, "IPS");
    EXPECT_STREQ(rsp.szSdbVer, "1.0");
    EXPECT_STREQ(rsp.szServerAddr, "127.0.0.1");
    EXPECT_STREQ(rsp.szProtocol, "HTTP");
    EXPECT_EQ(rsp.usServerPort, 8080);
    EXPECT_STREQ(rsp.szUserName, "u2");
    EXPECT_STREQ(rsp.szPassword, "p2");
    EXPECT_STREQ(rsp.szPathIndex, "i2");
    /* The last package has no version attribute and a 200-character path. */
    EXPECT_STREQ(rsp.szVersion, "");
    EXPECT_EQ(std::string(rsp.szFilePath), std::string(128, 'p'));
    EXPECT_STREQ(rsp.szFileSign, "0123456789ABCDEF0123456789ABCDEF");
    /* 3000000000 wraps to a negative 32-bit value, widened with its sign. */
    EXPECT_EQ(rsp.ulFileSize, static_cast<OST_ULONG>(static_cast<OST_LONG>(-1294967296)));
    EXPECT_TRUE(Host().HasLine("RUV_XmlParsePackageUpdateInfo: Entering 0."));
    /* The tree held the download passwords: nothing of it goes back unwiped. */
    EXPECT_EQ(Host().DirtyFrees(), 0u);
}

TEST_F(XmlTest, DocumentReaderErrors) {
    OST_RSP_GETSERVER_S srv{};
    OST_RSP_UPDATESDB_S upd{};
    // ServerInfo is present but second. The reader judges the first element after the declaration
    // and does not search on. It also has to free the parsed tree, since the caller never sees it.
    std::string wrongFirst = D + "<Other/><ServerInfo/>";
    EXPECT_EQ(RUV_XmlParseServersInfo(0, wrongFirst.data(), wrongFirst.size(), &srv), 0x50103);
    EXPECT_TRUE(Host().HasLine("RUV_XmlParseServersInfo:The format of XmlFile error ."));
    std::string bad = "no document";
    EXPECT_EQ(RUV_XmlParseServersInfo(0, bad.data(), bad.size(), &srv), 0x50101);
    EXPECT_EQ(RUV_XmlParseUpdateInfo(0, bad.data(), bad.size(), &upd), 0x50101);
    // A null text and a zero length share the code 0x50100, apart from 0x50101 for a text that was
    // given but could not be parsed.
    EXPECT_EQ(RUV_XmlParseServersInfo(0, nullptr, 5, &srv), 0x50100);
    EXPECT_EQ(RUV_XmlParseUpdateInfo(0, bad.data(), 0, &upd), 0x50100);
    // This text parses, but there is no element below the declaration, which has a code of its
    // own, 0x50102.
    std::string declOnly = D;
    EXPECT_EQ(RUV_XmlParseUpdateInfo(0, declOnly.data(), declOnly.size(), &upd), 0x50102);
    EXPECT_TRUE(Host().HasLine("RUV_XmlParseUpdateInfo: The format of XmlFile error ."));
}

}  // namespace
