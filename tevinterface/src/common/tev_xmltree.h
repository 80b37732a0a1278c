/*
 * A small, lenient XML reader for the update server's three document
 * answers: 7-bit text only, all white space dropped from character data,
 * no comments, CDATA or entities, and an XML declaration required. The
 * declaration is the top node of the tree and the document element its
 * first child. All memory comes from the host's BaseFunc_Malloc.
 */
#ifndef TEV_XMLTREE_H
#define TEV_XMLTREE_H

#include "sdbupdate.h"

#define OST_XML_ELEMENT_NODE 0u /* also processing instructions */
#define OST_XML_TEXT_NODE 1u
/* The budget every caller passes to RUV_XmlDelDoc. */
#define OST_XML_DEL_DEPTH 128u

typedef struct tagOST_XMLATTR_S {
    OST_INT8 *name;
    OST_INT8 *value;
} OST_XMLATTR_S;

typedef struct tagOST_XMLELEMENT_S {
    OST_INT8 *name; /* a processing instruction: its text from '?' to '?' */
    OST_INT32 attrsNum;
    OST_XMLATTR_S *attrsPtr;
} OST_XMLELEMENT_S;

/* The element's name and the text pointer share their place. */
typedef union tagOST_XMLVALUE_U {
    OST_XMLELEMENT_S element;
    OST_INT8 *textStr;
} OST_XMLVALUE_U;

typedef struct tagOST_XMLNODE_S {
    OST_UINT32 type;
    struct tagOST_XMLNODE_S *root; /* parent; null for a top node */
    struct tagOST_XMLNODE_S *first;
    struct tagOST_XMLNODE_S *last;
    struct tagOST_XMLNODE_S *next;
    struct tagOST_XMLNODE_S *prev;
    OST_XMLVALUE_U value;
} OST_XMLNODE_S;

extern "C" {
/* Parses filelen bytes of a writable, terminated text (modified in place);
 * the top node, or null. */
OST_XMLNODE_S *RUV_XmlReadText(OST_UINT32 ulInfoId, OST_INT8 *xmlFile, OST_INT32 filelen);
/* pData: address of the read cursor (OST_INT8 *), advanced; *lDatalen: the
 * remaining character budget, counted down. */
OST_XMLNODE_S *RUV_XmlReadTextData(OST_UINT32 ulInfoId, OST_VOID *pData, OST_INT32 *lDatalen);
/* Attributes of a start tag; the character that ended it ('>', '/', '?'), or -1. */
OST_INT32 RUV_XmlElementParse(OST_UINT32 ulInfoId, OST_XMLNODE_S *curNode, OST_VOID *pData,
                              OST_INT32 **lDatalen);
/* Next character; -1 once the text ends or holds a byte the reader refuses,
 * and from then on. */
OST_INT32 RUV_XmlGetSBC(OST_UINT32 ulInfoId, OST_VOID *pData);
/* 0, or 1 when the buffer cannot grow (it is then freed and *pcBufstr null). */
OST_INT32 RUV_XmlAddSBC(OST_UINT32 ulInfoId, OST_INT32 ch, OST_INT8 **pcBufptr, OST_INT8 **pcBufstr,
                        OST_UINT32 *ulBufsize);
OST_INT8 *RUV_XmlElementGetName(const OST_XMLNODE_S *node);
OST_INT8 *RUV_XmlElementGetContent(const OST_XMLNODE_S *node);
OST_INT8 *RUV_XmlElementGetProp(OST_UINT32 ulInfoId, const OST_XMLNODE_S *elementNode,
                                const OST_INT8 *attrName);
OST_VOID RUV_XmlElementSetProp(OST_UINT32 ulInfoId, OST_XMLNODE_S *elementNode,
                               const OST_INT8 *attrName, const OST_INT8 *attrValue);
/* Takes ownership of attrValue; 0, or 1 when memory ran out. */
OST_INT32 RUV_XmlElementNewProp(OST_UINT32 ulInfoId, OST_XMLNODE_S *elementNode,
                                const OST_INT8 *attrName, OST_INT8 *attrValue);
OST_XMLNODE_S *RUV_XmlNewNode(OST_UINT32 ulInfoId, OST_XMLNODE_S *pstRootNode, OST_UINT32 type);
/* Unlinks the node and frees it with its whole subtree, whatever its shape;
 * nothing for a null node or a budget of 0. */
OST_VOID RUV_XmlDelDoc(OST_XMLNODE_S *node, OST_UINT32 uiDepMax);
OST_VOID RUV_XmlDelTextNode(OST_XMLNODE_S *node);
OST_VOID RUV_XmlDelElementNode(OST_XMLNODE_S *node);
OST_VOID RUV_XmlRemoveNode(OST_XMLNODE_S *node);
OST_INT8 *RUV_XmlStrdup(OST_UINT32 ulInfoId, const OST_INT8 *s1);
}

#endif
