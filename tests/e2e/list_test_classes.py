#!/usr/bin/env python3
"""Lists the test classes of end-to-end test modules, one ctest entry each, so
that `ctest -j` runs them side by side.

    list_test_classes.py MODULE_FILE...

prints "module.Class" for every class of a module that has tests of its own
making (a base class without tests is left out), or "module" alone for a
module that cannot be imported here, so that its run reports why.
"""
import importlib
import inspect
import os
import sys
import unittest


def test_classes(path):
    name = os.path.splitext(os.path.basename(path))[0]
    try:
        module = importlib.import_module(name)
    except Exception:           # the module's own run shows the error
        return [name]
    loader = unittest.TestLoader()
    found = [name + "." + cls.__name__ for _, cls in inspect.getmembers(module, inspect.isclass)
             if issubclass(cls, unittest.TestCase) and cls.__module__ == name
             and loader.getTestCaseNames(cls)]
    return found or [name]


def main():
    for path in sys.argv[1:]:
        sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
        for entry in test_classes(path):
            print(entry)


if __name__ == "__main__":
    main()
