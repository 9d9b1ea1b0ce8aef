#!/usr/bin/env bash
# Makes physical volumes with LVM's own tools, for the tests that read what LVM writes.
#   make_lvm_fixtures.sh <folder>
# Needs root and a free loop device. Leaves in <folder>:
#   pv_only.img     8 MiB, after "pvcreate"
#   vg_with_lv.img  8 MiB, after "pvcreate", "vgcreate vgfix" and a "vgcfgrestore" that adds the
#                   logical volume lv0 of two extents of 1 MiB (the second metadata write lands at 1536)
# The checked-in fixtures are the first MiB of each, gzipped:
#   head -c 1048576 pv_only.img | gzip -n -9 > pv_only.head.gz
# LVM runs with its configuration in <folder>/etc and sees only the loop device, so the host's
# LVM state is neither read nor written.
set -euo pipefail
out=$(cd "$1" && pwd)
export LVM_SYSTEM_DIR="$out/etc"
export LVM_SUPPRESS_FD_WARNINGS=1
mkdir -p "$LVM_SYSTEM_DIR"
mkdir -p "$out/lock"
cat > "$LVM_SYSTEM_DIR/lvm.conf" <<CONF
devices { use_devicesfile = 0 obtain_device_list_from_udev = 0 }
global { use_lvmlockd = 0 locking_dir = "$out/lock" }
activation { udev_sync = 0 udev_rules = 0 monitoring = 0 }
backup { backup = 0 archive = 0 }
CONF

loop=""
cleanup() { if [ -n "$loop" ]; then losetup -d "$loop"; fi; }
trap cleanup EXIT

attach() {
  truncate -s 8M "$1"
  loop=$(losetup -f --show "$1")
}
detach() {
  losetup -d "$loop"
  loop=""
}

attach "$out/pv_only.img"
pvcreate -q --devices "$loop" "$loop"
detach

attach "$out/vg_with_lv.img"
pvcreate -q --devices "$loop" "$loop"
vgcreate -q --devices "$loop" -s 1M vgfix "$loop"
vgcfgbackup -q --devices "$loop" -f "$out/vgfix.txt" vgfix
# The same group with one logical volume on the first extent, as a restore LVM takes.
python3 - "$out/vgfix.txt" <<'PY'
import re, sys
path = sys.argv[1]
text = open(path).read()
lv = '''
logical_volumes {

lv0 {
id = "abcdef-0123-4567-89AB-CDEF-ghij-klmnop"
status = ["READ", "WRITE", "VISIBLE"]
flags = []
creation_time = 1700000000
creation_host = "fixture"
segment_count = 1

segment1 {
start_extent = 0
extent_count = 2
type = "striped"
stripe_count = 1

stripes = [
"pv0", 0
]
}
}
}
'''
# The group's section is the last one of the backup: the volume goes before its closing brace.
end = text.rstrip().rindex("}")
text = text[:end] + lv + text[end:]
open(path, "w").write(text)
PY
vgcfgrestore -q --devices "$loop" -f "$out/vgfix.txt" vgfix
detach
