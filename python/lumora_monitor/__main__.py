import sys

from lumora_monitor import main

sys.exit(main())
