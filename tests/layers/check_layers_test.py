#!/usr/bin/env python3
"""The layer check against a small tree that uses the real layer table: clean includes pass,
an upward include, a layer reaching into platform/qt/ and Qt outside platform/qt/ fail."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CHECK = os.path.join(ROOT, "scripts", "check-layers.py")


class LayerCheck(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="qv-layers-")
        os.makedirs(os.path.join(self.tree, "docs"))
        shutil.copy(os.path.join(ROOT, "docs", "architecture.md"), os.path.join(self.tree, "docs"))
        self.write("net/Good.cpp", '#include "net/VSocket.h"\n#include "platform/Sync.h"\n#include <vector>\n')
        self.write("platform/qt/Screen.cpp", '#include <QWidget>\n#include "platform/Window.h"\n')
        self.write("tests/net/Anything.cpp", '#include "rfb/ClientConnection.h"\n#include "app/ViewerApp.h"\n')

    def tearDown(self):
        shutil.rmtree(self.tree)

    def write(self, path, text):
        full = os.path.join(self.tree, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def run_check(self):
        done = subprocess.run([sys.executable, CHECK, self.tree], capture_output=True, text=True)
        return done.returncode, done.stdout

    def test_allowed_includes_pass(self):
        self.assertEqual(self.run_check(), (0, ""))

    def test_forbidden_includes_fail_with_file_and_line(self):
        cases = [
            ("net/Upward.cpp", '#include "platform/Sync.h"\n#include "rfb/ClientConnection.h"\n',
             "net/Upward.cpp:2: layer net/ may not use rfb/"),
            ("platform/Model.cpp", '#include "platform/qt/QtPresenter.h"\n',
             "platform/Model.cpp:1: layer platform/ may not use platform/qt/"),
            ("viewer/Paint.cpp", "#include <QImage>\n", "viewer/Paint.cpp:1: includes Qt"),
            ("encodings/Bad.h", '#  include "viewer/ViewerWindows.h"\n', "encodings/Bad.h:1: layer encodings/"),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path):
                self.write(path, text)
                code, out = self.run_check()
                self.assertEqual(code, 1)
                self.assertIn(expected, out)
                os.remove(os.path.join(self.tree, path))

    def test_real_tree_follows_its_table(self):
        done = subprocess.run([sys.executable, CHECK, ROOT], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout)


if __name__ == "__main__":
    unittest.main()
