#!/usr/bin/python3
"""The other end of the trust handshake, written independently on python3-cryptography.

  trust_peer.py extension [wrong-transcript]   plays the browser extension against our server
  trust_peer.py application STATUS             plays the application against our client

One message per line in hexadecimal on standard input and output. The extension prints its identity
key, m1, (reads m2) the device key it verified, m3, (reads m4) the status byte; the application prints
its device key, (reads m1) m2, (reads m3) the extension key it verified, m4. With the status accepted,
each side then opens every sealed unit it reads, in order, and answers its plaintext sealed back.
A failed check ends the program with status 1 and a line on standard error.
"""
import hashlib
import hmac
import os
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature, encode_dss_signature
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDFExpand
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

SALT = b"tamsel-extension-trust-1"
SERVER_SIGN = b"tamsel extension trust: server.\0"
CLIENT_SIGN = b"tamsel extension trust: client.\0"
HS_S2C, HS_C2S = b"tamsel hs s2", b"tamsel hs c2"
AP_S2C, AP_C2S = b"tamsel ap s2", b"tamsel ap c2"


def send(data):
    sys.stdout.write(data.hex() + "\n")
    sys.stdout.flush()


def receive():
    line = sys.stdin.readline()
    if not line:
        sys.exit(0)
    return bytes.fromhex(line.strip())


def fail(what):
    sys.stderr.write(what + "\n")
    sys.exit(1)


def point(key):
    return key.public_key().public_bytes(Encoding.X962, PublicFormat.UncompressedPoint)


def sha(*parts):
    return hashlib.sha256(b"".join(parts)).digest()


def expand(prk, label, digest):
    okm = HKDFExpand(hashes.SHA256(), 44, label + digest).derive(prk)
    return okm[:32], okm[32:]


def nonce(iv, seq):
    return iv[:4] + bytes(a ^ b for a, b in zip(iv[4:], seq.to_bytes(8, "big")))


def seal(key, seq, plaintext, aad):
    return AESGCM(key[0]).encrypt(nonce(key[1], seq), plaintext, aad or None)


def unseal(key, seq, sealed, aad):
    return AESGCM(key[0]).decrypt(nonce(key[1], seq), sealed, aad or None)


def sign(key, data):
    r, s = decode_dss_signature(key.sign(data, ec.ECDSA(hashes.SHA256())))
    return r.to_bytes(32, "big") + s.to_bytes(32, "big")


def verify(public, signature, data):
    der = encode_dss_signature(int.from_bytes(signature[:32], "big"), int.from_bytes(signature[32:], "big"))
    try:
        ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), public).verify(
            der, data, ec.ECDSA(hashes.SHA256()))
    except InvalidSignature:
        fail("signature does not verify")


def agree(ephemeral, peer):
    secret = ephemeral.exchange(ec.ECDH(), ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), peer))
    return hmac.new(SALT, secret, hashlib.sha256).digest()


def echo(opening, sealing):
    for seq in range(1 << 20):
        send(seal(sealing, seq, unseal(opening, seq, receive(), b""), b""))


def extension(wrong_transcript):
    identity, ephemeral = ec.generate_private_key(ec.SECP256R1()), ec.generate_private_key(ec.SECP256R1())
    send(point(identity))
    m1 = b"\x01\x01" + os.urandom(32) + point(ephemeral)
    send(m1)
    m2 = receive()
    if len(m2) != 243 or m2[0] != 2:
        fail("ServerHello of %d bytes" % len(m2))
    head = m2[:98]
    prk = agree(ephemeral, head[33:])
    digest = sha(m1, head)
    s2c, c2s = expand(prk, HS_S2C, digest), expand(prk, HS_C2S, digest)
    proof = unseal(s2c, 0, m2[98:], head)
    device = proof[:65]
    verify(device, proof[65:], SERVER_SIGN + sha(m1, head, device))
    send(device)
    signed = m1 + (head if wrong_transcript else m2)
    m3 = b"\x03" + seal(c2s, 0, point(identity) + sign(identity, CLIENT_SIGN + sha(signed, point(identity))), b"\x03")
    send(m3)
    m4 = receive()
    if len(m4) != 18 or m4[0] != 4:
        fail("ServerFinish of %d bytes" % len(m4))
    status = unseal(s2c, 1, m4[1:], b"\x04")
    send(status)
    if status == b"\x00":
        digest = sha(m1, m2, m3)
        echo(expand(prk, AP_S2C, digest), expand(prk, AP_C2S, digest))


def application(status):
    device, ephemeral = ec.generate_private_key(ec.SECP256R1()), ec.generate_private_key(ec.SECP256R1())
    send(point(device))
    m1 = receive()
    if len(m1) != 99 or m1[:2] != b"\x01\x01":
        fail("ClientHello of %d bytes" % len(m1))
    head = b"\x02" + os.urandom(32) + point(ephemeral)
    prk = agree(ephemeral, m1[34:])
    digest = sha(m1, head)
    s2c, c2s = expand(prk, HS_S2C, digest), expand(prk, HS_C2S, digest)
    proof = point(device) + sign(device, SERVER_SIGN + sha(m1, head, point(device)))
    m2 = head + seal(s2c, 0, proof, head)
    send(m2)
    m3 = receive()
    if len(m3) != 146 or m3[0] != 3:
        fail("ClientAuth of %d bytes" % len(m3))
    proof = unseal(c2s, 0, m3[1:], b"\x03")
    key = proof[:65]
    verify(key, proof[65:], CLIENT_SIGN + sha(m1, m2, key))
    send(key)
    send(b"\x04" + seal(s2c, 1, bytes([status]), b"\x04"))
    if status == 0:
        digest = sha(m1, m2, m3)
        echo(expand(prk, AP_C2S, digest), expand(prk, AP_S2C, digest))


if __name__ == "__main__":  # the tab socket's extension client imports the primitives
    if sys.argv[1] == "extension":
        extension(len(sys.argv) > 2 and sys.argv[2] == "wrong-transcript")
    else:
        application(int(sys.argv[2]))
