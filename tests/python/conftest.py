import os
import sys

# Tests import the package from the build tree unless VELTRA_PACKAGE_PARENT
# points elsewhere (e.g. an installed site-packages).
_parent = os.environ.get(
    "VELTRA_PACKAGE_PARENT",
    os.path.join(os.path.dirname(__file__), "..", "..", "build", "python"),
)
sys.path.insert(0, os.path.abspath(_parent))
