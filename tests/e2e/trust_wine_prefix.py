#!/usr/bin/env python3
"""The wine-trust fixture: the build tree's Wine prefix (WINEPREFIX) trusts
the throwaway CA of $ULMOR_E2E_STATE_DIR, once per CTest run."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness.trust import trust_in_wine_prefix  # noqa: E402

trust_in_wine_prefix(os.environ)
print("the Wine prefix trusts the test CA:", os.environ["WINEPREFIX"])
