"""A test CA and server certificates made with the openssl command at test
time: RSA and P-256 leaves signed through an intermediate, SAN names, an
expired and a not-yet-valid leaf, and a key of another certificate."""
import os
import subprocess


def run(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=60)


class CertAuthority:
    def __init__(self, d):
        self.dir = str(d)
        os.makedirs(self.dir, exist_ok=True)
        w = self.dir
        run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", "root.key", "-out", "root.pem", "-days", "30", "-subj", "/CN=tessaran test root",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            cwd=w)
        self._ext("inter.ext", "basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n")
        run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "inter.key",
            "-out", "inter.csr", "-subj", "/CN=tessaran test intermediate", cwd=w)
        run("x509", "-req", "-in", "inter.csr", "-CA", "root.pem", "-CAkey", "root.key", "-set_serial", "2",
            "-days", "30", "-extfile", "inter.ext", "-out", "inter.pem", cwd=w)
        self.root = self.path("root.pem")

    def path(self, name):
        return os.path.join(self.dir, name)

    def _ext(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)

    def leaf(self, name, kind="ec", sans=("localhost", "IP:127.0.0.1"), not_before=None, not_after=None,
             days=20):
        """Makes NAME.pem (leaf then intermediate) and NAME.key; gives their paths."""
        w = self.dir
        newkey = ["-newkey", "rsa:2048"] if kind == "rsa" else ["-newkey", "ec", "-pkeyopt",
                                                                 "ec_paramgen_curve:P-256"]
        run("req", *newkey, "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", f"/CN={name}",
            cwd=w)
        alt = ",".join(s if ":" in s else f"DNS:{s}" for s in sans)
        self._ext(f"{name}.ext", f"subjectAltName={alt}\nextendedKeyUsage=serverAuth\n")
        if not_before or not_after:
            # `openssl ca` sets explicit validity; x509 -req only counts days.
            self._ca_sign(name, not_before, not_after)
        else:
            run("x509", "-req", "-in", f"{name}.csr", "-CA", "inter.pem", "-CAkey", "inter.key",
                "-set_serial", str(abs(hash(name)) % 100000 + 10), "-days", str(days), "-extfile", f"{name}.ext",
                "-out", f"{name}.leaf.pem", cwd=w)
        with open(self.path(f"{name}.pem"), "w") as out:
            out.write(open(self.path(f"{name}.leaf.pem")).read())
            out.write(open(self.path("inter.pem")).read())
        os.chmod(self.path(f"{name}.key"), 0o600)
        return self.path(f"{name}.pem"), self.path(f"{name}.key")

    def _ca_sign(self, name, not_before, not_after):
        w = self.dir
        db = self.path("ca.db")
        if not os.path.exists(db):
            open(db, "w").close()
            with open(self.path("ca.serial"), "w") as f:
                f.write("1000\n")
        self._ext("ca.cnf", f"""[ca]
default_ca = t
[t]
database = {db}
serial = {self.path('ca.serial')}
new_certs_dir = {w}
default_md = sha256
policy = p
unique_subject = no
[p]
commonName = supplied
""")
        run("ca", "-batch", "-config", "ca.cnf", "-cert", "inter.pem", "-keyfile", "inter.key", "-in",
            f"{name}.csr", "-out", f"{name}.leaf.pem", "-startdate", not_before, "-enddate", not_after,
            "-extfile", f"{name}.ext", "-notext", cwd=w)
