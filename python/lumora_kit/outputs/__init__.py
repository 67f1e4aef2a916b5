"""Where frames go: every output meets one seam (`Output`: open with the
source's camera and format, write a frame, close, report what it wrote and
dropped), and the pump (pump.py) feeds them.

    from lumora_kit.outputs import BaseOutput

    class Counter(BaseOutput):          # a new output is one class
        def write(self, frame):
            self.written += 1

Outputs here: `ImageFiles` (grab's PNG or raw files), `RecordingFile`
(record's Matroska file and sidecar), `CallbackOutput` (a program's own
function). The panel's preview (serve/reader.py) and the network streams
(stream/) are outputs of their own packages.
"""

from typing import TYPE_CHECKING, Any

from .base import BaseOutput, Output, OutputReport
from .callback import CallbackOutput
from .image_files import ImageFiles

if TYPE_CHECKING:
    from .recording_file import RecordingFile

__all__ = ["BaseOutput", "CallbackOutput", "ImageFiles", "Output", "OutputReport", "RecordingFile"]


def __getattr__(name: str) -> Any:
    if name == "RecordingFile":  # loads PyAV: only when asked for
        from .recording_file import RecordingFile

        return RecordingFile
    raise AttributeError(f"module 'lumora_kit.outputs' has no attribute {name!r}")
