#!/usr/bin/env python3
"""Routes the core's calls to the host callback table through tev_host.h.

Rewrites direct g_TevBaseFuncList.BaseFunc_* calls and presence checks into
the wrappers, and the per-file helpers (StrLen, Clear, Wipe, Workspace) into
the shared ones. Idempotent: run it again after a rebase brings new calls.
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else '.')
files = sorted(
    [p for d in ('tevinterface/src', 'unzip/src') for p in (root / d).rglob('*')
     if p.suffix in ('.cpp', '.h') and p.name not in ('tev_host.h',)])

# Per-file helpers that only forwarded to the table (or cast a handle).
helpers = [
    (r'OST_UINT32 StrLen\(const OST_INT8 \*\w+\) \{\n    return TevStrLen\(\w+\);\n\}\n\n?', 'StrLen', 'TevStrLen'),
    (r'void Clear\(void \*\w+, OST_UINT32 \w+\) \{\n    \(void\)TevMemset\((\w+), (\w+), 0, \2\);\n\}\n\n?', 'Clear', 'TevClear'),
    (r'void Wipe\(void \*\w+, OST_UINT32 \w+\) \{\n    \(void\)TevMemset\((\w+), (\w+), 0, \2\);\n\}\n\n?', 'Wipe', 'TevClear'),
    (r'OST_LIBAPI_WORKSPACE_S \*Workspace\(OST_HANDLE \w+\) \{\n    return reinterpret_cast<OST_LIBAPI_WORKSPACE_S \*>\(\w+\);\n\}\n\n?', 'Workspace', 'TevWorkspace'),
    (r'OST_LIB_APPLY_S \*LibApply\(OST_HANDLE \w+\) \{\n    (?:auto|OST_LIBAPI_WORKSPACE_S) \*pstWs = (?:reinterpret_cast<OST_LIBAPI_WORKSPACE_S \*>|TevWorkspace)\(\w+\);\n    return pstWs == nullptr \? nullptr : pstWs->pstLibApply;\n\}\n\n?', 'LibApply', 'TevLibApply'),
    (r'OST_DEV_COMMAND_S \*DevCommand\(OST_HANDLE \w+\) \{\n    OST_LIBAPI_WORKSPACE_S \*pstWs = TevWorkspace\(\w+\);\n    return pstWs == nullptr \? nullptr : pstWs->pstDevCommand;\n\}\n\n?', 'DevCommand', 'TevDevCommand'),
    (r'void \*XmlMalloc\(OST_UINT32 \w+\) \{\n    return TevMalloc\(\w+\);\n\}\n', 'XmlMalloc', 'TevMalloc'),
    (r'void XmlFree\(void \*\w+\) \{\n    if \(\w+ != nullptr\) \{\n        TevFree\(\w+\);\n    \}\n\}\n\n?', 'XmlFree', 'TevRelease'),
]

changed = []
for p in files:
    s = t = p.read_text()
    # Presence checks of optional members, then calls.
    t = re.sub(r'g_TevBaseFuncList\.BaseFunc_(\w+) != nullptr', r'TEV_HOST_HAS(\1)', t)
    t = re.sub(r'g_TevBaseFuncList\.BaseFunc_(\w+) == nullptr', r'!TEV_HOST_HAS(\1)', t)
    t = re.sub(r'g_TevBaseFuncList\.BaseFunc_(\w+)(\s*)\(', r'Tev\1\2(', t)
    for pattern, old, new in helpers:
        t, n = re.subn(pattern, '', t)
        if n:
            t = re.sub(r'(?<![\w.>:])%s\(' % old, new + '(', t)
    if t != s:
        p.write_text(t)
        changed.append(str(p.relative_to(root)))
print('\n'.join(changed))

# Owning buffers: the shared TevHostBuffer and TevWipeAndFree replace the
# proxy's WorkBuffer and the engine's WipeAndFree.
def rewrite(rel, fn):
    p = root / rel
    s = p.read_text()
    t = fn(s)
    if t != s:
        p.write_text(t)
        print(rel)

def proxy(s):
    s = re.sub(r'/\* A cleared working buffer from the host.*?\n\};\n\n', '', s, flags=re.S)
    s = s.replace('WorkBuffer buffer(', '/* It holds credentials: wiped on every exit. */\n    TevHostBuffer buffer(')
    return s.replace('OST_INT8 *pcBuf = buffer.get();', 'OST_INT8 *pcBuf = buffer.text();')

def process(s):
    s = re.sub(r'/\* Wiped before release: the records hold credentials and the session key\. \*/\n'
               r'template <typename T>\nvoid WipeAndFree\(T \*p\) \{.*?\n\}\n\n', '', s, flags=re.S)
    s = s.replace('    OST_LIBAPI_WORKSPACE_S *pstWs = TevWorkspace(*phWorkSpace);\n    TevWipeAndFree(',
                  '    OST_LIBAPI_WORKSPACE_S *pstWs = TevWorkspace(*phWorkSpace);\n'
                  '    /* Wiped before release: the records hold credentials and the session key. */\n'
                  '    TevWipeAndFree(')
    s = re.sub(r'(?m)^(\s*)WipeAndFree\((.*)\);$',
               lambda m: '%sTevWipeAndFree(%s, sizeof(*%s));' % (m.group(1), m.group(2), m.group(2)), s)
    return s

rewrite('tevinterface/src/common/tev_proxy.cpp', proxy)
rewrite('tevinterface/src/tev_process.cpp', process)

# The XML reader's scratch texts release themselves: no hand-written release
# on the way out of the attribute parse.
def xmltree(s):
    s = re.sub(r'/\* Ends the attribute parse: both scratch buffers go on every exit\. \*/\n'
               r'OST_INT32 EndAttributes\(Scratch &name, Scratch &value, OST_INT32 result\) \{\n'
               r'    name\.Release\(\);\n    value\.Release\(\);\n    return result;\n\}\n\n', '', s)
    return re.sub(r'return EndAttributes\(name, value, ([^;]*)\);', r'return \1;', s)

rewrite('tevinterface/src/common/tev_xmltree.cpp', xmltree)
