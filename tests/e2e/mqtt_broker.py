"""A real Mosquitto on 127.0.0.1 for the remote control's tests: free ports, a password
file, a TLS listener on a CA and certificate made at test time."""

import os
import pwd
import shutil
import socket
import subprocess

from lumivane_e2e import fail, run, wait_for

USER, PASSWORD = "shop", "e2e-Pa55word"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def secret_file(folder, name, text, mode=0o600):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text + "\n")
    os.chmod(path, mode)
    return path


class Broker:
    """Mosquitto with a plain listener (for the test's own clients) and a TLS listener."""

    def __init__(self, folder, days=2):
        """days: how long the certificates hold from now (a program whose clock is moved
        ahead needs them to hold on its date)."""
        self.folder = folder
        self.plain, self.tls = free_port(), free_port()
        self.ca = os.path.join(folder, "ca.pem")
        self.other_ca = os.path.join(folder, "other-ca.pem")
        for name in ("ca", "other-ca"):
            run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", str(days), "-subj", f"/CN=e2e {name}",
                "-keyout", os.path.join(folder, name + ".key"), "-out", os.path.join(folder, name + ".pem"))
        # The CA alone in a folder of OpenSSL's hashed form, as /etc/ssl/certs is: the system's
        # CAs of a program started with SSL_CERT_DIR naming it.
        self.ca_folder = os.path.join(folder, "cas")
        os.mkdir(self.ca_folder)
        shutil.copy(self.ca, self.ca_folder)
        run("openssl", "rehash", self.ca_folder)
        key, csr, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
        ext = os.path.join(folder, "san.ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", key, "-out", csr)
        run("openssl", "x509", "-req", "-in", csr, "-CA", self.ca, "-CAkey", os.path.join(folder, "ca.key"),
            "-CAcreateserial", "-days", str(days), "-extfile", ext, "-out", cert)
        passwords = os.path.join(folder, "passwd")
        run("mosquitto_passwd", "-b", "-c", passwords, USER, PASSWORD)
        self.config = os.path.join(folder, "mosquitto.conf")
        with open(self.config, "w") as f:
            f.write(f"user {pwd.getpwuid(os.getuid()).pw_name}\npersistence false\nallow_anonymous false\n"
                    f"per_listener_settings false\npassword_file {passwords}\n"
                    f"listener {self.plain} 127.0.0.1\n"
                    f"listener {self.tls} 127.0.0.1\ncafile {self.ca}\ncertfile {cert}\nkeyfile {key}\n")
        self.process = None

    def start(self):
        self.log = open(os.path.join(self.folder, "mosquitto.log"), "ab")
        self.process = subprocess.Popen(["mosquitto", "-c", self.config], stdout=self.log, stderr=self.log)
        if not wait_for(lambda: self._listening(), 10):
            fail("mosquitto did not start: " + open(os.path.join(self.folder, "mosquitto.log")).read())

    def _listening(self):
        try:
            socket.create_connection(("127.0.0.1", self.plain), 0.5).close()
            return True
        except OSError:
            return False

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(5)

    def retained(self, pattern, seconds=1):
        """topic -> payload bytes of the retained messages under pattern (a single topic:
        at once when it has one)."""
        count = [] if "+" in pattern or "#" in pattern else ["-C", "1"]
        out = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(self.plain), "-u", USER, "-P", PASSWORD,
                              "-t", pattern, "-W", str(seconds), *count, "--retained-only", "-F", "%r\t%t\t%x"],
                             capture_output=True, text=True).stdout
        found = {}
        for line in out.splitlines():
            parts = line.split("\t")
            if len(parts) == 3 and parts[0] == "1":
                found[parts[1]] = bytes.fromhex(parts[2])
        return found

    def publish(self, topic, payload, retain=False):
        run("mosquitto_pub", "-h", "127.0.0.1", "-p", str(self.plain), "-u", USER, "-P", PASSWORD, "-t", topic,
            "-m", payload, *(["-r"] if retain else []))
