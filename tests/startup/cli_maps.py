#!/usr/bin/env python3
"""A command-line process maps at most LIMIT shared objects.

Usage: cli_maps.py <ombrix> <limit>. Runs real commands against an agent socket that takes the
connection and never answers, reads /proc/<pid>/maps while the command waits, and exits 1 when a
command maps more, listing what it mapped.
"""
import os
import socket
import subprocess
import sys
import tempfile

COMMANDS = [["version"], ["auth", "credentials", "-o", "kubernetes"]]
LOOPBACK = {"OMBRIX_API_URL": "http://127.0.0.1:9", "OMBRIX_WEB_URL": "http://127.0.0.1:9",
            "OMBRIX_ASSETS_URL": "http://127.0.0.1:9", "OMBRIX_HOME_URL": "http://127.0.0.1:9",
            "OMBRIX_PROBE_ADDR": "127.0.0.1:9"}


def shared_objects(pid):
    names = set()
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            parts = line.split(maxsplit=5)
            if len(parts) == 6 and ".so" in os.path.basename(parts[5].strip()):
                names.add(parts[5].strip())
    return sorted(names)


def mapped_while_waiting(program, args, root):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("OMBRIX_", "X_OMBRIX_"))}
    env.update(LOOPBACK, HOME=os.path.join(root, "home"), XDG_RUNTIME_DIR=os.path.join(root, "run"))
    os.makedirs(env["HOME"], exist_ok=True)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    path = os.path.join(env["XDG_RUNTIME_DIR"], "OmbrixDesktopApp")
    with socket.socket(socket.AF_UNIX) as agent:
        agent.bind(path)
        agent.listen()
        agent.settimeout(20)
        cli = subprocess.Popen([program, *args], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            conn, _ = agent.accept()
            with conn:
                conn.settimeout(20)
                conn.recv(1024)  # the handshake: the command now waits for the answer
                return shared_objects(cli.pid)
        finally:
            cli.kill()
            cli.wait()
            os.unlink(path)


def main():
    program, limit = sys.argv[1], int(sys.argv[2])
    failed = False
    with tempfile.TemporaryDirectory() as root:
        for args in COMMANDS:
            names = mapped_while_waiting(program, args, root)
            print(f"ombrix {' '.join(args)}: {len(names)} shared objects")
            if len(names) > limit:
                failed = True
                print("\n".join("  " + n for n in names))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
