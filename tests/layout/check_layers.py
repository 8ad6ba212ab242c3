#!/usr/bin/env python3
"""Checks the include graph of the SDK's layers, common/, the payment engine and the receiver's rooms.

Every file of a room spells each project header it includes with its folder, and includes only
headers of its own room and of the rooms it links, so no room reaches upward or sideways. Inside
sdk/ the SDK's layers are spelled from sdk/ ("messages/CMessage.h"); outside sdk/ project headers
are spelled from the repository top ("receiver/settings/AppConfig.h", "engine/QX_ZEM.h",
"common/Logger.h"). The SDK's public headers (sdk/include) are spelled bare ("ZEM_SDK.h") and sit
below every room; they include only each other."""
import os
import re
import sys

PUBLIC_HEADERS = "sdk/include"
# Bottom to top: each room's folder, the prefix its headers are spelled with, and the rooms it links
# as its library does (sdk/CMakeLists.txt, common/, engine/, receiver/CMakeLists.txt). A PUBLIC link
# passes on to the rooms that link this one; a PRIVATE link serves this room alone.
ROOMS = [
    # folder               prefix                 PUBLIC links                      PRIVATE links
    (PUBLIC_HEADERS,       "",                    [],                               []),
    ("sdk/base",           "base/",               [],                               []),
    ("sdk/store",          "store/",              ["sdk/base"],                     []),
    ("sdk/link",           "link/",               ["sdk/store", "sdk/base"],        []),
    ("sdk/packet",         "packet/",             ["sdk/link", "sdk/base"],         []),
    ("sdk/messages",       "messages/",           ["sdk/packet", "sdk/store", "sdk/base"], []),
    ("sdk/instance",       "instance/",           ["sdk/messages", "sdk/packet", "sdk/link", "sdk/store",
                                                   "sdk/base"],                     []),
    ("sdk/java",           "java/",               ["sdk/instance"],                 []),
    ("common",             "common/",             [],                               []),
    ("engine",             "engine/",             ["common"],                       []),
    ("receiver/settings",  "receiver/settings/",  ["common"],                       []),
    ("receiver/devices",   "receiver/devices/",   ["common"],                       []),
    ("receiver/requests",  "receiver/requests/",  ["common", "receiver/settings"],  []),
    ("receiver/engine",    "receiver/engine/",    ["common", "receiver/requests", "engine"], []),
    ("receiver/service",   "receiver/service/",   ["common", "receiver/requests"],  ["receiver/settings"]),
    ("receiver/ui",        "receiver/ui/",        ["common", "receiver/service", "receiver/devices",
                                                   "receiver/requests", "receiver/settings"], []),
    ("receiver/app",       "receiver/app/",       [],                               ["receiver/ui",
                                                                                     "receiver/engine"]),
]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def passed_on(folder, links):
    """The rooms whose headers a room that links `folder` sees."""
    seen = {folder}
    for dep in links[folder][0]:
        seen |= passed_on(dep, links)
    return seen


def seen_by(folder, links):
    """The rooms whose headers the files of `folder` may include."""
    seen = {folder, PUBLIC_HEADERS}
    public, private = links[folder]
    for dep in public + private:
        seen |= passed_on(dep, links)
    return seen


def below(folder, links):
    """The rooms `folder` links, directly or through other rooms."""
    public, private = links[folder]
    rooms = set()
    for dep in public + private:
        rooms |= {dep} | below(dep, links)
    return rooms


def check(top):
    links = {folder: (public, private) for folder, _, public, private in ROOMS}
    prefixes = {prefix: folder for folder, prefix, _, _ in ROOMS if prefix}
    spelled = {}  # bare header name -> (room, spelling)
    for folder, prefix, _, _ in ROOMS:
        if folder == PUBLIC_HEADERS or not os.path.isdir(os.path.join(top, folder)):
            continue
        for name in os.listdir(os.path.join(top, folder)):
            if name.endswith((".h", ".def")):
                spelled[name] = (folder, prefix + name)
    faults = []
    for folder, _, _, _ in ROOMS:
        path = os.path.join(top, folder)
        if not os.path.isdir(path):
            continue
        allowed = seen_by(folder, links)
        for name in sorted(os.listdir(path)):
            if not name.endswith((".h", ".cpp")):
                continue
            with open(os.path.join(path, name), encoding="utf-8") as f:
                text = f.read()
            where = f"{folder}/{name}"
            for included in INCLUDE.findall(text):
                room = next((room for prefix, room in prefixes.items() if included.startswith(prefix)), None)
                if room is None and included in spelled:
                    faults.append(f'{where}: "{included}" is spelled without its folder ("{spelled[included][1]}")')
                    continue
                if room is None or room in allowed:
                    continue
                if folder in below(room, links):
                    faults.append(f'{where}: includes "{included}" of {room}, above {folder}')
                else:
                    faults.append(f'{where}: includes "{included}" of {room}, which {folder} does not link')
    return faults


def main(top):
    faults = check(top)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
