"""Routes protected by each auth provider and by several in order, for the
principals' end-to-end tests. The key-set URLs and the RSA public key come
from the environment the test starts the server with."""
import os

from tessaran_server import App, apikey, basic, hash_password, jwt, session

app = App()

SECRET = "hs256 secret of the tests"
KEYS = os.environ.get("PRINCIPALS_KEYS", "http://127.0.0.1:9")
RSA_PEM = os.environ.get("PRINCIPALS_RSA_PEM", "")
# Made here, on the server's runtime: its PBKDF2 must agree with the server's.
ANN = hash_password("s3cret", iterations=1000, salt=b"0123456789abcdef")


def who(request):
    return {"user": request.user}


app.get("/key", auth=apikey({"k1": "ann"}))(who)
app.get("/bearer-key", auth=apikey({"k2": "bo"}, header="authorization"))(who)
app.get("/basic", auth=basic({"ann": ANN}, realm="staff \"room\""))(who)
app.get("/jwt", auth=jwt(secret=SECRET, issuer="tests", leeway=2))(who)
app.get("/rsa", auth=jwt(public_key=RSA_PEM))(who)
app.get("/rsa512", auth=jwt(public_key=RSA_PEM, algorithms=["RS512"]))(who)
app.get("/rot", auth=jwt(jwks_url=KEYS + "/rot"))(who)
app.get("/err", auth=jwt(jwks_url=KEYS + "/err"))(who)
app.get("/hang", auth=jwt(jwks_url=KEYS + "/hang"))(who)
app.get("/many", auth=[apikey({"k1": "ann"}), basic({"ann": ANN}), jwt(secret=SECRET)])(who)
app.get("/maybe", auth=apikey({"k1": "ann"}, header="x-key"), anonymous=True)(who)
app.get("/session", auth=session())(who)
app.post("/big", auth=jwt(jwks_url=KEYS + "/big"), body_limit=1 << 20)(lambda r: {"user": r.user, "n": len(r.body)})
app.post("/form", csrf=True)(lambda r: "done")


@app.get("/")
def home(request):
    return "home"
