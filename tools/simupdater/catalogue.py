"""The simulated update server's catalogue: a folder of update files named by their key.

"%02X_%04X_%08X" of device (IdDisp), update type (IdTipoUpd) and version; the
folder is read afresh for every request, so files may come and go while the
server runs. An item's LenFile is the file's size, its Firma the file's
signature (kept while the file's time and size stay), its Formato the one the
scenario gives its name, else the catalogue's.
"""

import os
import re

from codec import update_file_name
from requestlog import log

UPDATE_NAME_RE = re.compile(r"^([0-9A-Fa-f]{2})_([0-9A-Fa-f]{4})_([0-9A-Fa-f]{8})$")


class Catalogue:
    def __init__(self, codec):
        self.codec = codec
        self.folder = None
        self.formato = 0
        self.formats = {}
        self._signatures = {}  # path -> (mtime_ns, size, firma)

    def items(self):
        """Every update file of the folder, in name order."""
        if not self.folder or not os.path.isdir(self.folder):
            return []
        out = []
        for name in sorted(os.listdir(self.folder)):
            m = UPDATE_NAME_RE.match(name)
            path = os.path.join(self.folder, name)
            if not m or not os.path.isfile(path):
                continue
            item = self._item(name, path, m)
            if item is not None:
                out.append(item)
        return out

    def _item(self, name, path, m):
        try:
            st = os.stat(path)
            cached = self._signatures.get(path)
            if cached and cached[0] == st.st_mtime_ns and cached[1] == st.st_size:
                firma = cached[2]
            else:
                firma = self.codec.file_signature(path)
                self._signatures[path] = (st.st_mtime_ns, st.st_size, firma)
        except OSError as exc:
            log("catalogue file %s unreadable: %s" % (path, exc))
            return None
        canonical = update_file_name(int(m.group(1), 16), int(m.group(2), 16), int(m.group(3), 16))
        return {
            "name": name,
            "path": path,
            "IdDisp": int(m.group(1), 16),
            "IdTipoUpd": int(m.group(2), 16),
            "Version": int(m.group(3), 16),
            "Formato": int(self.formats.get(canonical, self.formats.get(name, self.formato))),
            "LenFile": st.st_size,
            "Firma": firma.hex(),
        }

    def find(self, device, kind, version):
        for item in self.items():
            if (item["IdDisp"], item["IdTipoUpd"], item["Version"]) == (device, kind, version):
                return item
        return None

    def newest_newer(self, keys):
        """For each module key, the newest update of its device and type above
        its version, or None; the folder is read once for all of them."""
        items = self.items()
        out = []
        for key in keys:
            best = None
            for item in items:
                if item["IdDisp"] != key["IdDisp"] or item["IdTipoUpd"] != key["IdTipoUpd"]:
                    continue
                if item["Version"] > key["Version"] and (best is None or item["Version"] > best["Version"]):
                    best = item
            out.append(best)
        return out


def entry_of(item):
    """The CHECKUPDATE entry that offers a catalogue item."""
    return {k: item[k] for k in ("IdTipoUpd", "IdDisp", "Version", "Formato", "LenFile", "Firma")}
