"""Processes, certificates, configuration and measurements for the reliability run."""

import ctypes
import os
import select
import signal
import socket
import subprocess
import threading
import time

_libc = ctypes.CDLL("libc.so.6", use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # A driver that crashes must not leave a portal or a backend behind.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_wrong_host_cert(ca_dir, out_dir):
    """A server certificate signed by the trusted CA, but for a host the portal never asks for."""
    os.makedirs(out_dir, exist_ok=True)
    key, csr, pem, ext = (os.path.join(out_dir, n) for n in ("server.key", "server.csr", "server.pem", "ext"))
    if os.path.exists(pem) and os.path.exists(key):
        return out_dir
    with open(ext, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:wrong-host.invalid\n")
    quiet = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key], **quiet)
    subprocess.run(["openssl", "req", "-new", "-key", key, "-subj", "/CN=wrong-host.invalid", "-out", csr], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", os.path.join(ca_dir, "ca.pem"),
                    "-CAkey", os.path.join(ca_dir, "ca.key"), "-CAcreateserial",
                    "-CAserial", os.path.join(out_dir, "ca.srl"), "-days", "30", "-sha256",
                    "-extfile", ext, "-out", pem], **quiet)
    return out_dir


class Backend:
    """tools/demo-backend on a free loopback port."""

    def __init__(self, binary, cert_dir, log_path, data=None, scripted=False):
        args = [binary, "--listen", "127.0.0.1:0", "--cert", os.path.join(cert_dir, "server.pem"),
                "--key", os.path.join(cert_dir, "server.key"), "--quiet"]
        if scripted:
            args.append("--scripted")
        if data:
            args += ["--data", data]
        self.log = open(log_path, "ab")
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=self.log,
                                     preexec_fn=_die_with_parent)
        line = b""
        deadline = time.monotonic() + 20
        while b"\n" not in line and time.monotonic() < deadline:
            r, _, _ = select.select([self.proc.stdout], [], [], 0.5)
            if r:
                chunk = os.read(self.proc.stdout.fileno(), 256)
                if not chunk:
                    break
                line += chunk
        text = line.decode(errors="replace").split("\n")[0]
        if not text.startswith("listening on "):
            self.stop()
            raise RuntimeError(f"{binary} did not start: {text!r}")
        self.host = text[len("listening on "):]
        self.port = int(self.host.rsplit(":", 1)[1])
        # Later lines (password reset notes) must not fill the pipe and stall the service.
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        try:
            while self.proc.stdout.read(4096):
                pass
        except (OSError, ValueError):
            pass

    def stop(self):
        stop_process(self.proc)
        self.log.close()


class Portal:
    def __init__(self, binary, config_path, env, log_path, port):
        self.port = port
        self.log_path = log_path
        self.log = open(log_path, "ab")
        self.proc = subprocess.Popen([binary, "-config", config_path], env=env, stdout=self.log,
                                     stderr=self.log, preexec_fn=_die_with_parent)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"prepaid-portal exited with status {self.proc.returncode}; see {log_path}")
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.1)
        self.stop()
        raise RuntimeError("prepaid-portal did not listen within 20 s")

    def alive(self):
        return self.proc.poll() is None

    def status(self, key):
        """A VmRSS/VmHWM-style line of /proc/PID/status, in KiB (or a plain count)."""
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        return 0

    def rss_kib(self):
        return self.status("VmRSS")

    def hwm_kib(self):
        return self.status("VmHWM")

    def threads(self):
        return self.status("Threads")

    def client_connections(self):
        """Connections on the listening port that the portal still holds a descriptor for."""
        inodes = set()
        fd_dir = f"/proc/{self.proc.pid}/fd"
        for fd in os.listdir(fd_dir):
            try:
                target = os.readlink(os.path.join(fd_dir, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
        count = 0
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            try:
                with open(table) as f:
                    next(f)
                    for line in f:
                        parts = line.split()
                        local_port = int(parts[1].rsplit(":", 1)[1], 16)
                        if local_port == self.port and parts[3] != "0A" and parts[9] in inodes:
                            count += 1
            except FileNotFoundError:
                pass
        return count

    def stop(self):
        stop_process(self.proc)
        self.log.close()


def stop_process(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def write_config(path, port, base_dir, portals, settings):
    lines = [f'Port = "127.0.0.1:{port}"', f'BaseDir = "{base_dir}"', "Debug = false",
             "QuickPay = true", "PlenxCards = true",
             'SystemUser = "portal-system"', 'SystemPass = "demo-system-pass"',
             f'HMACKey = "{os.urandom(64).hex()}"', f'BlockKey = "{os.urandom(32).hex()}"']
    lines += [f"{k} = {v}" for k, v in settings.items()]
    for key, url in portals.items():
        lines += ["", f"[Portals.{key}]", f'DisplayName = "{key.title()} test utility"',
                  f'Name = "{key}"', 'WebRoot = ""', f'URL = "{url}"']
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
