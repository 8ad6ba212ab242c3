#!/usr/bin/env python3
"""Checks the SDK's include graph: every file of an SDK layer folder names the layer of each
internal header it includes ("messages/CMessage.h"), and includes only headers of its own layer
and of the layers below it, so no layer reaches upward."""
import os
import re
import sys

# Bottom to top, as the layers link (sdk/CMakeLists.txt).
LAYERS = ["base", "store", "link", "packet", "messages", "instance", "java"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main(sdk):
    headers = {}
    for layer in LAYERS:
        for name in os.listdir(os.path.join(sdk, layer)):
            if name.endswith(".h"):
                headers[name] = layer
    faults = []
    for rank, layer in enumerate(LAYERS):
        folder = os.path.join(sdk, layer)
        for name in sorted(os.listdir(folder)):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for included in INCLUDE.findall(text):
                head, _, tail = included.partition("/")
                if not tail:
                    if included in headers:
                        faults.append(f'{layer}/{name}: "{included}" is spelled without its layer '
                                      f'("{headers[included]}/{included}")')
                    continue
                if head in LAYERS and LAYERS.index(head) > rank:
                    faults.append(f'{layer}/{name}: includes "{included}" of the {head} layer, '
                                  f'above {layer}')
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
