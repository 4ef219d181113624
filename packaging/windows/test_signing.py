#!/usr/bin/env python3
"""Signing as a release is signed: the key on a PKCS#11 token (SoftHSM, with a
throw-away key), every signature timestamped by an RFC 3161 server (a local
one, answered by `openssl ts`), and each signed file verified with its
timestamp: the programs and ffmpeg.exe, the setup program, and the
uninstaller it installs (under Wine). Then what must refuse to sign.

    test_signing.py --sign-tool scripts/windows-sign --stage DIR --nsi mivora.nsi --icon icon.ico
                    --version X.Y.Z --wine WINE --work DIR
"""
import argparse
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

ARGS = None
MODULE = "/usr/lib/softhsm/libsofthsm2.so"
KEY_URI = "pkcs11:token=mivora-test;object=signing;type=private"
PROGRAMS = ("mivora.exe", "mivora-cli.exe", "ffmpeg.exe")


def run(*command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def openssl(*arguments, cwd):
    result = run("openssl", *arguments, cwd=cwd)
    if result.returncode != 0:
        raise RuntimeError(f"openssl {arguments}: {result.stderr}")


class TimestampServer(http.server.ThreadingHTTPServer):
    """An RFC 3161 responder on 127.0.0.1: each request is answered by
    `openssl ts -reply` with the test authority's timestamping key."""

    def __init__(self, folder):
        self.folder = folder
        self.requests = 0
        super().__init__(("127.0.0.1", 0), TimestampHandler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server_address[1]}"


class TimestampHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        folder = self.server.folder
        query = self.rfile.read(int(self.headers["Content-Length"]))
        with tempfile.NamedTemporaryFile(dir=folder) as f:
            f.write(query)
            f.flush()
            reply = subprocess.run(["openssl", "ts", "-reply", "-config", os.path.join(folder, "tsa.cnf"),
                                    "-queryfile", f.name, "-inkey", os.path.join(folder, "tsa.key"),
                                    "-signer", os.path.join(folder, "tsa.pem"), "-chain",
                                    os.path.join(folder, "ca.pem")], capture_output=True)
        self.server.requests += 1
        self.send_response(200 if reply.returncode == 0 and reply.stdout else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply.stdout)))
        self.end_headers()
        self.wfile.write(reply.stdout)

    def log_message(self, *_):
        pass


def make_authority(folder):
    """A CA, a code-signing certificate whose key goes onto the token, and a
    timestamping certificate, all for this test alone."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Mivora test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign",
            "-keyout", "ca.key", "-out", "ca.pem", cwd=folder)
    for name, subject, usage in (("sign", "Mivora test signing", "extendedKeyUsage=codeSigning"),
                                 ("tsa", "Mivora test timestamps", "extendedKeyUsage=critical,timeStamping")):
        with open(os.path.join(folder, f"{name}.ext"), "w") as f:
            f.write(f"{usage}\nkeyUsage=critical,digitalSignature\n")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={subject}", "-keyout", f"{name}.key",
                "-out", f"{name}.csr", cwd=folder)
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-days", "2", "-extfile", f"{name}.ext", "-out", f"{name}.pem", cwd=folder)
    with open(os.path.join(folder, "tsaserial"), "w") as f:
        f.write("01\n")
    with open(os.path.join(folder, "tsa.cnf"), "w") as f:
        f.write(f"""[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {folder}/tsaserial
crypto_device = builtin
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
""")


class Signing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(ARGS.work, ignore_errors=True)
        cls.folder = folder = os.path.join(ARGS.work, "authority")
        os.makedirs(os.path.join(folder, "tokens"))
        make_authority(folder)
        # The token, with the signing key imported and then deleted from disk.
        conf = os.path.join(folder, "softhsm2.conf")
        with open(conf, "w") as f:
            f.write(f"directories.tokendir = {folder}/tokens\nobjectstore.backend = file\nlog.level = ERROR\n")
        cls.env = {**os.environ, "SOFTHSM2_CONF": conf, "SIGN_PKCS11_MODULE": MODULE,
                   "SIGN_PASS_FILE": os.path.join(folder, "pin")}
        with open(cls.env["SIGN_PASS_FILE"], "w") as f:
            f.write("2718\n")
        for command in (["softhsm2-util", "--init-token", "--free", "--label", "mivora-test", "--pin", "2718",
                         "--so-pin", "31415"],
                        ["openssl", "pkcs8", "-topk8", "-nocrypt", "-in", "sign.key", "-out", "sign.p8"],
                        ["softhsm2-util", "--import", "sign.p8", "--token", "mivora-test", "--label", "signing",
                         "--id", "01", "--pin", "2718"]):
            result = run(*command, cwd=folder, env=cls.env)
            assert result.returncode == 0, f"{command}: {result.stdout}{result.stderr}"
        for name in ("sign.key", "sign.p8"):
            os.remove(os.path.join(folder, name))
        cls.server = TimestampServer(folder)
        cls.ca = os.path.join(folder, "ca.pem")
        cls.cert = os.path.join(folder, "sign.pem")

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()

    def copies(self, *names):
        folder = tempfile.mkdtemp(dir=ARGS.work)
        for name in names:
            shutil.copy(os.path.join(ARGS.stage, name), folder)
        return [os.path.join(folder, name) for name in names]

    def sign(self, *files, key=KEY_URI, timestamp=True, env=None, ca=None):
        command = [ARGS.sign_tool, "--cert", self.cert, "--key", key, "--ca", ca or self.ca]
        command += ["--timestamp", self.server.url] if timestamp is True else (["--timestamp", timestamp]
                                                                               if timestamp else [])
        return run(*command, *files, env=env or self.env)

    def assert_timestamped(self, path):
        result = run("osslsigncode", "verify", "-CAfile", self.ca, "-TSA-CAfile", self.ca, "-in", path)
        said = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, said[-1500:])
        self.assertIn("Subject: /CN=Mivora test signing", said)
        self.assertIn("Timestamp Server Signature verification: ok", said, path)
        self.assertIn("Subject: /CN=Mivora test timestamps", said)

    def test_programs_setup_and_installed_uninstaller_signed_on_the_token_and_timestamped(self):
        files = self.copies(*PROGRAMS)
        requests = self.server.requests
        result = self.sign(*files)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.server.requests - requests, len(files), "one timestamp per file")
        for path in files:
            self.assert_timestamped(path)

        # The setup program, signed with its uninstaller as the build signs them.
        stage = os.path.dirname(files[0])
        for name in ("NOTICES.txt", "ffmpeg-LICENSE.txt", "ffmpeg-SOURCE.txt", "LICENSE.txt", "README-Windows.txt"):
            shutil.copy(os.path.join(ARGS.stage, name), stage)
        setup = os.path.join(stage, f"mivora-{ARGS.version}-win64-setup.exe")
        make = run("makensis", "-WX", "-V2", f"-DVERSION={ARGS.version}", f"-DOUTFILE={setup}", f"-DICON={ARGS.icon}",
                   "-DHOMEPAGE=https://telvaro.com/", *(f"-D{define}={os.path.join(stage, name)}" for define, name in (
                       ("DESKTOP", "mivora.exe"), ("CLI", "mivora-cli.exe"), ("ENCODER", "ffmpeg.exe"),
                       ("ENCODER_LICENSE", "ffmpeg-LICENSE.txt"), ("ENCODER_SOURCE", "ffmpeg-SOURCE.txt"),
                       ("NOTICES", "NOTICES.txt"), ("LICENSE", "LICENSE.txt"), ("README", "README-Windows.txt"))),
                   f"-DSIGN_TOOL={ARGS.sign_tool}", f"-DSIGN_CERT={self.cert}", f"-DSIGN_KEY={KEY_URI}",
                   f"-DSIGN_TIMESTAMP={self.server.url}", f"-DSIGN_CA={self.ca}", ARGS.nsi, env=self.env)
        self.assertEqual(make.returncode, 0, make.stdout[-2000:] + make.stderr)
        self.assert_timestamped(setup)

        prefix = os.path.join(ARGS.work, "prefix")
        env = {**os.environ, "WINEPREFIX": prefix, "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}
        try:
            installed = run(ARGS.wine, setup, "/S", "/D=C:\\Signed", env=env, timeout=600)
            self.assertEqual(installed.returncode, 0, installed.stderr[-1000:])
            folder = os.path.join(prefix, "drive_c", "Signed")
            for name in (*PROGRAMS, "uninstall.exe"):
                self.assert_timestamped(os.path.join(folder, name))
        finally:
            subprocess.run(["wineserver", "-k"], env=env)

    def test_what_is_refused_leaves_the_file_as_it_was(self):
        other = os.path.join(ARGS.work, "other")
        os.makedirs(other, exist_ok=True)
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Another CA",
                "-keyout", "other.key", "-out", "other.pem", cwd=other)
        wrong_pin = os.path.join(other, "pin")
        with open(wrong_pin, "w") as f:
            f.write("0000\n")
        without_module = {k: v for k, v in self.env.items() if k != "SIGN_PKCS11_MODULE"}
        cases = [
            ("no timestamp server, and none declined", dict(timestamp=None), "no timestamp server"),
            ("a timestamp server that does not answer", dict(timestamp="http://127.0.0.1:9"), "could not sign"),
            ("a token key without its module", dict(env=without_module), "SIGN_PKCS11_MODULE"),
            ("the token's PIN wrong", dict(env={**self.env, "SIGN_PASS_FILE": wrong_pin}), "could not sign"),
            ("a signature that does not verify against the CA", dict(ca=os.path.join(other, "other.pem")),
             "does not verify"),
        ]
        for what, how, said in cases:
            with self.subTest(what):
                path, = self.copies("mivora-cli.exe")
                with open(path, "rb") as f:
                    before = f.read()
                result = self.sign(path, **how)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(said, result.stderr)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), before, "the file is as it was")
                self.assertEqual(os.listdir(os.path.dirname(path)), ["mivora-cli.exe"], "nothing left beside it")
        # Declined explicitly, a signature without a timestamp is made.
        path, = self.copies("mivora-cli.exe")
        result = run(ARGS.sign_tool, "--cert", self.cert, "--key", KEY_URI, "--no-timestamp", "--ca", self.ca, path,
                     env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr)
        said = run("osslsigncode", "verify", "-CAfile", self.ca, "-in", path).stdout
        self.assertIn("Signature verification: ok", said)
        self.assertNotIn("Timestamp time:", said)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("sign-tool", "stage", "nsi", "icon", "version", "wine", "work"):
        parser.add_argument(f"--{option}", required=True)
    ARGS, rest = parser.parse_known_args()
    for name in ("sign_tool", "stage", "nsi", "icon", "work"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
