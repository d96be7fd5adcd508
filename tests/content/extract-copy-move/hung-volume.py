#!/usr/bin/python3
# A volume that stops answering: a FUSE file system holding one file, big (8 MiB), whose
# every read the server takes and never answers. Reads go straight to the server
# (direct_io), so a reader waits in the server's request, where even a killed process
# stays until the server answers or ends.
# Usage: hung-volume.py MOUNTPOINT MARKER (MARKER is made when the first read arrives)
import errno
import stat
import sys
import threading

import fuse

fuse.fuse_python_api = (0, 2)
SIZE = 8 << 20
mountpoint, marker = sys.argv[1], sys.argv[2]


class HungVolume(fuse.Fuse):
    def getattr(self, path):
        st = fuse.Stat()
        if path == "/":
            st.st_mode, st.st_nlink = stat.S_IFDIR | 0o755, 2
        elif path == "/big":
            st.st_mode, st.st_nlink, st.st_size = stat.S_IFREG | 0o644, 1, SIZE
        else:
            return -errno.ENOENT
        return st

    def readdir(self, path, offset):
        for name in (".", "..", "big"):
            yield fuse.Direntry(name)

    def open(self, path, flags):
        return 0

    def read(self, path, size, offset):
        open(marker, "w").close()
        threading.Event().wait()  # never answered


volume = HungVolume()
volume.parse(["hung-volume", mountpoint, "-f", "-o", "direct_io"])
volume.multithreaded = True
volume.main()
