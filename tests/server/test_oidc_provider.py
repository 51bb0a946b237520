"""The local OpenID provider on its own: what the sign-in tests lean on it
for. Its authorization endpoint, its token endpoint's checks (client,
redirect URI, PKCE S256, single-use codes), its RS256 tokens checked with
PyJWT against its key set, key rotation and each misbehaviour."""
import base64
import hashlib
import secrets
import time
import urllib.parse

import jwt
import pytest
import requests

from oidc_provider import OidcProvider, AUTH_PATH, TOKEN_PATH, CERTS_PATH

REDIRECT = "http://127.0.0.1:9/auth/google/callback"


@pytest.fixture(scope="module")
def provider(tmp_path_factory):
    p = OidcProvider(tmp_path_factory.mktemp("idp"))
    yield p
    p.close()


@pytest.fixture
def idp(provider):
    provider.misbehave = None
    provider.release.clear()
    yield provider
    provider.release.set()


def pkce():
    verifier = secrets.token_urlsafe(48)
    return verifier, base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()


def authorize(idp, challenge, nonce="n-1", state="s-1"):
    r = requests.get(idp.url(AUTH_PATH), params={
        "client_id": idp.client_id, "redirect_uri": REDIRECT, "response_type": "code", "scope": "openid email",
        "state": state, "nonce": nonce, "code_challenge": challenge, "code_challenge_method": "S256"},
        allow_redirects=False, verify=idp.ca_file, timeout=10)
    assert r.status_code == 302
    loc = urllib.parse.urlsplit(r.headers["location"])
    assert loc._replace(query="").geturl() == REDIRECT
    return dict(urllib.parse.parse_qsl(loc.query))


def exchange(idp, code, verifier, secret=None):
    return requests.post(idp.url(TOKEN_PATH), data={
        "grant_type": "authorization_code", "code": code, "redirect_uri": REDIRECT, "client_id": idp.client_id,
        "client_secret": secret or idp.client_secret, "code_verifier": verifier}, verify=idp.ca_file, timeout=10)


def claims_of(idp, token):
    keys = requests.get(idp.url(CERTS_PATH), verify=idp.ca_file, timeout=10).json()["keys"]
    kid = jwt.get_unverified_header(token)["kid"]
    jwk = next(k for k in keys if k["kid"] == kid)
    return jwt.decode(token, jwt.PyJWK(jwk).key, algorithms=["RS256"], audience=idp.client_id, issuer=idp.issuer)


def test_code_flow_with_pkce(idp):
    verifier, challenge = pkce()
    back = authorize(idp, challenge)
    assert back["state"] == "s-1"
    r = exchange(idp, back["code"], verifier)
    assert r.status_code == 200, r.text
    claims = claims_of(idp, r.json()["id_token"])
    assert claims["nonce"] == "n-1" and claims["email"] == "ann@example.test" and claims["email_verified"] is True
    # A code serves once; a wrong verifier or secret is refused.
    assert exchange(idp, back["code"], verifier).json() == {"error": "invalid_grant"}
    back = authorize(idp, challenge)
    assert exchange(idp, back["code"], verifier + "x").json() == {"error": "invalid_grant"}
    back = authorize(idp, challenge)
    assert exchange(idp, back["code"], verifier, secret="nope").status_code == 401


def test_rotation_changes_the_key_set(idp):
    before = requests.get(idp.url(CERTS_PATH), verify=idp.ca_file, timeout=10).json()["keys"]
    idp.rotate()
    after = requests.get(idp.url(CERTS_PATH), verify=idp.ca_file, timeout=10).json()["keys"]
    assert before[0]["kid"] != after[0]["kid"] and len(after) == 1
    verifier, challenge = pkce()
    token = exchange(idp, authorize(idp, challenge)["code"], verifier).json()["id_token"]
    assert jwt.get_unverified_header(token)["kid"] == after[0]["kid"]


@pytest.mark.parametrize("mode,check", [
    ("wrong_aud", lambda c, h, keys: c["aud"] == "another-client"),
    ("wrong_iss", lambda c, h, keys: c["iss"] == "https://accounts.example.test"),
    ("expired", lambda c, h, keys: c["exp"] < time.time()),
    ("nonce_mismatch", lambda c, h, keys: c["nonce"] != "n-1"),
    ("email_unverified", lambda c, h, keys: c["email_verified"] is False),
    ("no_email", lambda c, h, keys: "email" not in c),
    ("unknown_kid", lambda c, h, keys: h["kid"] not in {k["kid"] for k in keys}),
])
def test_token_misbehaviours(idp, mode, check):
    idp.misbehave = mode
    verifier, challenge = pkce()
    token = exchange(idp, authorize(idp, challenge)["code"], verifier).json()["id_token"]
    keys = requests.get(idp.url(CERTS_PATH), verify=idp.ca_file, timeout=10).json()["keys"]
    assert check(jwt.decode(token, options={"verify_signature": False}), jwt.get_unverified_header(token), keys)


def test_bad_signature(idp):
    idp.misbehave = "bad_signature"
    verifier, challenge = pkce()
    token = exchange(idp, authorize(idp, challenge)["code"], verifier).json()["id_token"]
    with pytest.raises(jwt.InvalidSignatureError):
        claims_of(idp, token)


def test_refusals_and_hang(idp):
    idp.misbehave = "access_denied"
    _, challenge = pkce()
    assert authorize(idp, challenge) == {"error": "access_denied", "state": "s-1"}
    idp.misbehave = "token_500"
    r = exchange(idp, "any", "v")
    assert r.status_code == 500 and "server_error" in r.text
    idp.misbehave = "token_hangs"
    with pytest.raises(requests.Timeout):
        requests.post(idp.url(TOKEN_PATH), data={"code": "x"}, verify=idp.ca_file, timeout=0.5)
    # Other endpoints answer while one hangs.
    assert requests.get(idp.url(CERTS_PATH), verify=idp.ca_file, timeout=5).status_code == 200
    idp.release.set()
