#!/usr/bin/env python3
"""Writes, for each named WebView2 interface, a class that implements every
method of it and of the interfaces it extends (all but IUnknown's) with
E_NOTIMPL, read from the SDK's own header so that the vtables match it:

    standin_stubs.py WebView2.h out.h ICoreWebView2_27 ICoreWebView2Settings9 ...

The class for ICoreWebView2_27 is NotImplemented_ICoreWebView2_27; the
stand-in runtime derives from it and overrides what it implements.
"""
import re
import sys


def interfaces(header):
    """{name: (base, [method declaration text])} from the header's C++ part."""
    found = {}
    pattern = re.compile(r'MIDL_INTERFACE\("[^"]+"\)\s*(\w+)\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\n\s*\};', re.S)
    for name, base, body in pattern.findall(header):
        methods = [m.strip() for m in body.split("= 0;") if "STDMETHODCALLTYPE" in m]
        found[name] = (base, methods)
    return found


def stub(declaration):
    text = re.sub(r"/\*.*?\*/", "", declaration, flags=re.S)
    text = " ".join(text.split())
    match = re.match(r"virtual\s+(.*?)\s*STDMETHODCALLTYPE\s+(\w+)\s*\((.*)\)\s*$", text)
    if not match:
        raise SystemExit(f"standin_stubs: cannot read {declaration!r}")
    returns, name, params = match.groups()
    if returns != "HRESULT":
        raise SystemExit(f"standin_stubs: {name} returns {returns}")
    kept = []
    for param in [p.strip() for p in params.split(",") if p.strip() and p.strip() != "void"]:
        # The parameter's name is dropped: the stub uses none of them.
        kept.append(re.sub(r"\s*\b[A-Za-z_]\w*\s*$", "", param) if re.search(r"[\s*&]\w+$", param) else param)
    return f"  HRESULT STDMETHODCALLTYPE {name}({', '.join(kept)}) override {{ return E_NOTIMPL; }}"


def main():
    header_path, out_path, *names = sys.argv[1:]
    with open(header_path, encoding="utf-8", errors="replace") as f:
        known = interfaces(f.read())
    out = ["// Written by standin_stubs.py from the SDK's WebView2.h; not edited by hand.", "#pragma once",
           "#include <WebView2.h>", ""]
    for name in names:
        if name not in known:
            raise SystemExit(f"standin_stubs: {name} is not in the header")
        chain = []
        current = name
        while current in known:
            chain.append(current)
            current = known[current][0]
        out.append(f"class NotImplemented_{name} : public {name} {{\n public:")
        for interface in reversed(chain):
            out.append(f"  // {interface}")
            out.extend(stub(m) for m in known[interface][1])
        out.append("};\n")
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
