#!/usr/bin/env python3
"""Signing as a release is signed, on the paths a release takes: the key on a
PKCS#11 token (SoftHSM, with a throw-away key, its URI holding a %), every
signature timestamped by an RFC 3161 server (a local one, answered by
`openssl ts`), through the build's own steps: CPack packing the zip, and
packaging/windows/make-setup.cmake making the setup program, each with its
check of every program file inside; then the installed programs and the
uninstaller (under Wine). Then what must refuse to sign, or to build.

    test_signing.py --sign-tool scripts/windows-sign --build BUILD --source SOURCE --stage DIR
                    --make-setup make-setup.cmake --nsi mivora.nsi --icon icon.ico --makensis makensis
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
import zipfile

ARGS = None
MODULE = "/usr/lib/softhsm/libsofthsm2.so"
# The token's label is mivora1test: %31 is its 1, and "%1" is what makensis
# replaces in a command it runs on the setup program.
TOKEN = "mivora1test"
KEY_URI = "pkcs11:token=mivora%31test;object=signing;type=private"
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
        for command in (["softhsm2-util", "--init-token", "--free", "--label", TOKEN, "--pin", "2718",
                         "--so-pin", "31415"],
                        ["openssl", "pkcs8", "-topk8", "-nocrypt", "-in", "sign.key", "-out", "sign.p8"],
                        ["softhsm2-util", "--import", "sign.p8", "--token", TOKEN, "--label", "signing",
                         "--id", "01", "--pin", "2718"]):
            result = run(*command, cwd=folder, env=cls.env)
            assert result.returncode == 0, f"{command}: {result.stdout}{result.stderr}"
        for name in ("sign.key", "sign.p8"):
            os.remove(os.path.join(folder, name))
        cls.server = TimestampServer(folder)
        cls.ca = os.path.join(folder, "ca.pem")
        cls.cert = os.path.join(folder, "sign.pem")
        # The settings as the build writes them (cmake/windows-package.cmake).
        cls.settings = os.path.join(folder, "signing.conf")
        with open(cls.settings, "w") as f:
            f.write(f"cert={cls.cert}\nkey={KEY_URI}\ntimestamp={cls.server.url}\nno-timestamp=false\nca={cls.ca}\n")

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()

    def copies(self, *names):
        folder = tempfile.mkdtemp(dir=ARGS.work)
        for name in names:
            shutil.copy(os.path.join(ARGS.stage, name), folder)
        return [os.path.join(folder, name) for name in names]

    def sign(self, *files, key=KEY_URI, timestamp=True, env=None, ca=None, check=False):
        command = [ARGS.sign_tool, "--cert", self.cert, "--key", key, "--ca", ca or self.ca]
        command += ["--timestamp", self.server.url] if timestamp is True else (["--timestamp", timestamp]
                                                                               if timestamp else [])
        command += ["--check"] if check else []
        return run(*command, *files, env=env or self.env)

    def assert_timestamped(self, path):
        result = run("osslsigncode", "verify", "-CAfile", self.ca, "-TSA-CAfile", self.ca, "-in", path)
        said = result.stdout + result.stderr
        self.assertEqual(result.returncode, 0, said[-1500:])
        self.assertIn("Subject: /CN=Mivora test signing", said)
        self.assertIn("Timestamp Server Signature verification: ok", said, path)
        self.assertIn("Subject: /CN=Mivora test timestamps", said)

    def program_files(self, folder):
        """Every PE file under a folder."""
        found = []
        for root, _, names in os.walk(folder):
            for name in names:
                path = os.path.join(root, name)
                with open(path, "rb") as f:
                    if f.read(2) == b"MZ":
                        found.append(path)
        return sorted(found)

    def test_the_zip_as_cpack_packs_it_signed_and_checked(self):
        out = os.path.join(ARGS.work, "zip")
        requests = self.server.requests
        packed = run("cpack", "--config", os.path.join(ARGS.build, "CPackConfig.cmake"), "-B", out,
                     env={**self.env, "MIVORA_SIGN_SETTINGS": self.settings}, timeout=600)
        self.assertEqual(packed.returncode, 0, packed.stdout[-2000:] + packed.stderr[-2000:])
        self.assertIn("windows-sign: 3 program files signed and timestamped, each verified", packed.stdout)
        self.assertEqual(self.server.requests - requests, 3, "one timestamp per program")
        unpacked = os.path.join(out, "unpacked")
        with zipfile.ZipFile(os.path.join(out, f"mivora-{ARGS.version}-win64.zip")) as z:
            z.extractall(unpacked)
        programs = self.program_files(unpacked)
        self.assertEqual(sorted(os.path.basename(p) for p in programs), sorted(PROGRAMS))
        for path in programs:
            self.assert_timestamped(path)

    def test_the_setup_program_as_the_build_makes_it_signed_checked_and_installed(self):
        stage = os.path.join(ARGS.work, "stage")
        shutil.copytree(ARGS.stage, stage)
        setup = os.path.join(ARGS.work, f"mivora-{ARGS.version}-win64-setup.exe")
        made = run("cmake", f"-DMAKENSIS={ARGS.makensis}", f"-DNSI={ARGS.nsi}", f"-DICON={ARGS.icon}",
                   "-DHOMEPAGE=https://telvaro.com/", f"-DSIGN_TOOL={ARGS.sign_tool}", f"-DSTAGE={stage}",
                   f"-DOUTFILE={setup}", f"-DVERSION={ARGS.version}", f"-DSETTINGS={self.settings}",
                   f"-DWORK={ARGS.work}", "-P", ARGS.make_setup, env=self.env, timeout=600)
        self.assertEqual(made.returncode, 0, made.stdout[-2000:] + made.stderr[-2000:])
        # Its own check: the setup program and every program file it packs.
        self.assertRegex(made.stdout, r"windows-sign: \d+ program files signed and timestamped, each verified")
        self.assert_timestamped(setup)
        # The plug-ins it unpacks and loads, signed before they were packed.
        packed = os.path.join(ARGS.work, "packed")
        unpacked = run("7z", "x", "-y", f"-o{packed}", setup)
        self.assertEqual(unpacked.returncode, 0, unpacked.stdout[-1000:])
        plugins = [p for p in self.program_files(packed) if p.endswith(".dll")]
        self.assertEqual(sorted(os.path.basename(p) for p in plugins), ["System.dll", "nsDialogs.dll"])
        for path in self.program_files(packed):
            self.assert_timestamped(path)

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

    def test_a_package_with_an_unsigned_program_file_fails_its_check(self):
        # The build's own packages are unsigned: the check that follows a
        # signed build's packing finds each of their program files.
        for package in (f"mivora-{ARGS.version}-win64.zip", f"mivora-{ARGS.version}-win64-setup.exe"):
            with self.subTest(package):
                checked = self.sign(os.path.join(ARGS.build, package), check=True)
                self.assertNotEqual(checked.returncode, 0)
                self.assertIn("without a signature that verifies", checked.stderr)
                self.assertIn("mivora-cli.exe", checked.stderr)
                if package.endswith("setup.exe"):
                    self.assertIn("System.dll", checked.stderr)

    def test_half_a_signing_configuration_stops_the_build(self):
        # A key (and a timestamp server) without the certificate: configuring
        # stops, where it once built an unsigned release.
        tree = os.path.join(ARGS.work, "configure")
        configured = run("cmake", "--preset", "windows", "-B", tree, f"-DMIVORA_BROTLI_SOURCE={ARGS.build}/brotli",
                         f"-DWEBVIEW2_SDK_DIR={ARGS.build}/webview2", "-DMIVORA_BUILD_TESTS=OFF",
                         f"-DMIVORA_SIGN_KEY={KEY_URI}", f"-DMIVORA_SIGN_TIMESTAMP={self.server.url}",
                         cwd=ARGS.source, timeout=600)
        self.assertNotEqual(configured.returncode, 0)
        self.assertIn("Signing is set up without a certificate", " ".join(configured.stderr.split()))
        # The signing tool given such settings refuses them too.
        settings = os.path.join(ARGS.work, "key-only.conf")
        with open(settings, "w") as f:
            f.write(f"key={KEY_URI}\ntimestamp={self.server.url}\n")
        path, = self.copies("mivora-cli.exe")
        result = run(ARGS.sign_tool, "--settings", settings, path, env=self.env)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("no certificate", result.stderr)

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
    for option in ("sign-tool", "build", "source", "stage", "make-setup", "nsi", "icon", "makensis", "version", "wine",
                   "work"):
        parser.add_argument(f"--{option}", required=True)
    ARGS, rest = parser.parse_known_args()
    for name in ("sign_tool", "build", "source", "stage", "make_setup", "nsi", "icon", "work"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
