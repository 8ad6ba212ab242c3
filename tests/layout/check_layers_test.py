#!/usr/bin/env python3
"""The layer check on a small tree of rooms: it reports every upward and sideways include and every
project header spelled without its folder, and nothing else."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

TREE = {
    "sdk/include/ZEM_SDK.h": [],
    "sdk/base/Base.h": ["ZEM_SDK.h"],
    "sdk/instance/Instance.h": ["base/Base.h"],
    "sdk/messages/Message.cpp": ["base/Base.h", "Base.h", "instance/Instance.h"],
    "common/Log.h": [],
    "engine/Engine.cpp": ["Log.h", "ZEM_SDK.h", "receiver/engine/Bridge.h"],
    "receiver/settings/Config.h": ["common/Log.h", "engine/Engine.h", "receiver/ui/Window.h"],
    "receiver/engine/Bridge.h": ["engine/Engine.h", "receiver/requests/Request.h"],
    "receiver/devices/Monitor.h": ["receiver/settings/Config.h", "messages/Message.h"],
    "receiver/ui/Window.h": ["receiver/settings/Config.h", "receiver/devices/Monitor.h", "common/Log.h"],
    "receiver/ui/Window.cpp": ["receiver/ui/Window.h", "Config.h", "engine/Engine.h"],
}
FAULTS = {
    'sdk/messages/Message.cpp: "Base.h" is spelled without its folder ("base/Base.h")',
    'sdk/messages/Message.cpp: includes "instance/Instance.h" of sdk/instance, above sdk/messages',
    'engine/Engine.cpp: "Log.h" is spelled without its folder ("common/Log.h")',
    'engine/Engine.cpp: includes "receiver/engine/Bridge.h" of receiver/engine, above engine',
    'receiver/settings/Config.h: includes "engine/Engine.h" of engine, which receiver/settings does not link',
    'receiver/settings/Config.h: includes "receiver/ui/Window.h" of receiver/ui, above receiver/settings',
    'receiver/devices/Monitor.h: includes "receiver/settings/Config.h" of receiver/settings, '
    'which receiver/devices does not link',
    'receiver/devices/Monitor.h: includes "messages/Message.h" of sdk/messages, '
    'which receiver/devices does not link',
    'receiver/ui/Window.cpp: "Config.h" is spelled without its folder ("receiver/settings/Config.h")',
    # No room that the windows link links the engine.
    'receiver/ui/Window.cpp: includes "engine/Engine.h" of engine, which receiver/ui does not link',
}


class LayerCheckTest(unittest.TestCase):
    def test_reports_each_fault_of_the_tree(self):
        with tempfile.TemporaryDirectory() as top:
            for path, includes in TREE.items():
                os.makedirs(os.path.join(top, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(top, path), "w", encoding="utf-8") as f:
                    f.writelines(f'#include "{name}"\n' for name in includes)
            self.assertEqual(set(check_layers.check(top)), FAULTS)


if __name__ == "__main__":
    unittest.main()
