#!/usr/bin/python3
"""The other side of the P-256, HKDF and AES-GCM checks, on python3-cryptography.

Reads one JSON object of hex strings on standard input and prints one back: its own public key and
signature, its verdict on the caller's signature, the ECDH secret with the caller's key, HKDF's
extract and expand, its sealing of the plaintext and its opening of the caller's sealed bytes.
"""
import json
import sys

from cryptography.exceptions import InvalidSignature, InvalidTag
from cryptography.hazmat.primitives import hashes, hmac
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature, encode_dss_signature
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDFExpand


def raw_signature(der):
    r, s = decode_dss_signature(der)
    return r.to_bytes(32, "big") + s.to_bytes(32, "big")


def verify(public, signature, message):
    key = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), public)
    der = encode_dss_signature(int.from_bytes(signature[:32], "big"), int.from_bytes(signature[32:], "big"))
    try:
        key.verify(der, message, ec.ECDSA(hashes.SHA256()))
        return True
    except InvalidSignature:
        return False


def main():
    given = {name: bytes.fromhex(value) for name, value in json.load(sys.stdin).items()}
    private = ec.derive_private_key(int.from_bytes(given["priv"], "big"), ec.SECP256R1())
    from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
    public = private.public_key().public_bytes(Encoding.X962, PublicFormat.UncompressedPoint)
    peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), given["cppPublic"])
    mac = hmac.HMAC(given["salt"], hashes.SHA256())
    mac.update(given["ikm"])
    prk = mac.finalize()
    okm = HKDFExpand(hashes.SHA256(), 44, given["info"]).derive(prk)
    gcm = AESGCM(given["key"])
    try:
        opened = gcm.decrypt(given["nonce"], given["cppSealed"], given["aad"] or None).hex()
    except InvalidTag:
        opened = None
    json.dump({
        "public": public.hex(),
        "signature": raw_signature(private.sign(given["message"], ec.ECDSA(hashes.SHA256()))).hex(),
        "cppSignatureValid": verify(given["cppPublic"], given["cppSignature"], given["message"]),
        "shared": private.exchange(ec.ECDH(), peer).hex(),
        "prk": prk.hex(),
        "okm": okm.hex(),
        "sealed": gcm.encrypt(given["nonce"], given["plaintext"], given["aad"] or None).hex(),
        "cppOpened": opened,
    }, sys.stdout)


main()
