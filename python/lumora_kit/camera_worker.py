"""`python -m lumora_kit.camera_worker REQUESTS EVENTS`: the worker process
of one camera of a `CameraGroup(..., processes=True)`. A module of its own,
which the package never imports, so that running it imports the worker's
code once, as the package's."""

import sys

from lumora_kit.group_worker import main

if __name__ == "__main__":
    main(sys.argv[1:])
