#!/usr/bin/python3
"""Writes signatures made by minisign itself, for the updater's signature check:

tests/data/update/: a test key pair's public-key file (key.pub; the secret key is thrown away),
an archive stand-in (release.bin), its prehashed signature with the trusted comment
"vantrio 0.3.12" (release.bin.minisig) and its legacy, not prehashed, signature
(release.bin.legacy.minisig). The tests check that the updater accepts the first and refuses
the second, so the format the updater reads is minisign's own, not only the tests' copy of it.

Needs minisign (scripts/setup --tools)."""
import os
import pathlib
import subprocess
import tempfile

out = pathlib.Path(__file__).resolve().parent.parent / "tests" / "data" / "update"
out.mkdir(parents=True, exist_ok=True)
with tempfile.TemporaryDirectory() as scratch:
    secret = os.path.join(scratch, "key.sec")
    subprocess.run(["minisign", "-G", "-W", "-f", "-p", str(out / "key.pub"), "-s", secret], check=True,
                   stdout=subprocess.DEVNULL)
    data = out / "release.bin"
    data.write_bytes(bytes(range(256)) * 64 + b"vantrio release stand-in\n")
    subprocess.run(["minisign", "-S", "-s", secret, "-m", str(data), "-t", "vantrio 0.3.12",
                    "-x", str(out / "release.bin.minisig")], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["minisign", "-S", "-l", "-s", secret, "-m", str(data), "-t", "vantrio 0.3.12",
                    "-x", str(out / "release.bin.legacy.minisig")], check=True, stdout=subprocess.DEVNULL)
    # minisign checks its own prehashed signature, as the tests will.
    subprocess.run(["minisign", "-V", "-p", str(out / "key.pub"), "-m", str(data),
                    "-x", str(out / "release.bin.minisig")], check=True, stdout=subprocess.DEVNULL)
print(f"wrote {out}")
