#!/usr/bin/env python3
"""Test signer for the archive signature checks, with test keys of our own (plain pow()).

Works on any file that holds an archive at [HEADER, END): it needs no archive reader, only the
positions, so the signature checks are tested against a signer written independently of them.

usage:
  sign_archive.py keys OUT [--private] [--other-strong]
      writes the test keys' public halves as a key file (the layout of the library's key file);
      with --private also their private exponents, for tools that sign; with --other-strong the
      strong key is a second test key, one that no program built with the first trusts
  sign_archive.py weak FILE HEADER END POSITION SIZE [--kind K]
      writes a weak signature file's data at POSITION: kind, 4 unused bytes, the 64-byte
      signature (least significant byte first) of the MD5 of [HEADER, END) in which the SIZE
      bytes at POSITION read as zeros
  sign_archive.py strong FILE HEADER END [--text TEXT]
      cuts FILE at END and appends the strong block: "NGIS" and the 256-byte value (least
      significant byte first) whose public power is the SHA-1 of [HEADER, END) and TEXT
  sign_archive.py weak-archive FILE [--kind K]
  sign_archive.py strong-archive FILE [--text TEXT] [--damage | --cut]
      the same for the archive in FILE: the positions (header, end, the "(signature)" file's data)
      are read with the independent archive reader ruzfix.py; --damage writes the strong block with
      one bit of its value flipped, --cut leaves none (a weak signature inside stays valid)
"""
import argparse
import hashlib
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ruzfix  # noqa: E402

EXPONENT = 65537
STRONG_FILLER = 0xBB
STRONG_END = 0x0B
# The text that patch archives' strong signatures are bound to (the key file's "strong-text").
STRONG_TEXT = "Tvtests"
MD5_DIGEST_PREFIX = bytes.fromhex("3020300c06082a864886f70d020505000410")

# Test keys only: generated for these tests, never used for anything else.
WEAK_MODULUS = int(
    "b9454b096f8898155e336cb2b84d22a1a9819b2037d6f0bb0cba169caea43ebcf506814f64910bcbcd9921d369955881"
    "03023657dd21d231e8866fe90585785d", 16)
WEAK_PRIVATE_EXPONENT = int(
    "627e8522d209a3189108f3bb9ba15e4ce5898287c147e298fe6e1bc15652f90aa196f3270eca16b36512bc83696ce306"
    "7b21e4c52c17129cd472c275b745a07d", 16)
STRONG_MODULUS = int(
    "cc0bbc836707f9a9975e3fe5c7f36390e55d2955df1208a47a8410a61608aaf524b0ab96de47367393d729714526268c"
    "4a8630ab54dbd01a1d822d016f1472c06e8e3bc4eec743462812f0f39693451b5b7a4cd9c9a82d89063c0882790a87f6"
    "8d318e13096d720bbc4c286cac50f458d6a040d39dc377ec792a7a14c089e6e7c9f34d609b71e1dddbdb636a0ab9b6aa"
    "9263f30917d5b5f62dd33894c650c66232da57e5e66f7c70fd5afc9d724ae7cf55cfabe284799d01c0f74ff4ee194372"
    "a20297ac7f975df31dfc40e1e85e929b15e31acc99d760bfe95adaedf18f5111c81ec71da87ec21b08f170a039b21d8a"
    "4fb960646653e5ecef86bdaf7208fc9d", 16)
STRONG_PRIVATE_EXPONENT = int(
    "4a8ec34c547a828ca885c4dd668995c91d3644635f464ca825285a9905961739ca35500da99ce5d5a7a0c840de5e8959"
    "5be5daa4d0361dbd5d28f2df0242bb877b1e37d2c6d942c8c0dde2f36f02d30ea307764b623734a44c05e5aa1f266cf5"
    "f733b3515b718569aa5d3dac2feec8ca296a97257c112fa1d5c862a17095332cb9fd5859a541644710856e6fc6b44df2"
    "48e391da367ab08089b3f2d14042d43c91ebe12d8395d3a1bce3daec059f51e9dcd31b3b770d7d0ad9f34c7889331622"
    "9f122b70682c984cc5cd2c44c17e982d8096beaec446cf4d30f0901a95f92f1b2ce5493cdfd83afbdf121460ab2fa083"
    "02ef4494b23bad703fef2c5fe2e065a1", 16)
# A second strong test key, for archives signed by someone else than the maker.
OTHER_STRONG_MODULUS = int(
    "cea1335adc1d0c547ba02833b7787188c04a37d1a483ade22ec76ed0db5ac10b5d157a009dcf8b0ccc155bc88004f32d"
    "7336633f0052ee0fb50756443c94de0cb4a3d7863d51c8f55c55bba02592d4009a2d5f4dfcdf7f525f5aac23c61a04da"
    "7962c98e6da81883472092c8b10be77cefb7f0c16c89589acd006c75aa6c4e47715c44a922953336b22f9396f585e547"
    "ac71261f54b6dc6df5c98ce536803a01386917751bcf4fb2ab6c127bc18443a8a379e33d495d33b53746076fa1ac15b8"
    "ea0ff790aca3d1e17e87a227e928211b1bdaadd12fe11547454749234351b3108772633429b327f57f4031a4cdd72409"
    "4f2b52ed0f7ea4d00feeb913277301e3", 16)
OTHER_STRONG_PRIVATE_EXPONENT = int(
    "b7db43e0d2fe9ddc066c89990ae586d051993875b7d6db3fe8b3d7eccb61c367a319db06f56498ab786480d8b4e0b2a8"
    "7c5da68d8672441581d4d773bc1c124067f36970aedb38dee99bf7691645c1920f9dd3b187122f2e525e51d13b1227c3"
    "6642fa695b35392a867d7b5e4bfaf5ad7b77c627b5b5b83b75b1acd03e2644b73d91cab2444b78b541bb31de3c92eaa0"
    "409dfb5be454531240298a64eb94b8593ec08f44766b89fd16d3a24eaabac942813890a630e6078a466dab58b0078205"
    "3a4c9697a96370f4feecfb672e7d399d5cf1250856ddefe3d89b820b0b10c434208b2068360c92ec269abd6218068882"
    "26ee950aad8d582728191aa136c27181", 16)


def weak_value(digest):
    """The padded MD5 block, most significant byte first, as a number."""
    k = WEAK_MODULUS.bit_length() // 8
    tail = MD5_DIGEST_PREFIX + digest
    block = b"\x00\x01" + b"\xff" * (k - 3 - len(tail)) + b"\x00" + tail
    return int.from_bytes(block, "big")


def strong_value(digest):
    """The expected value of the strong check: digest, filler bytes, end byte (little-endian)."""
    k = STRONG_MODULUS.bit_length() // 8
    return int.from_bytes(digest + bytes([STRONG_FILLER]) * (k - 21) + bytes([STRONG_END]), "little")


def write_keys(out, private, other_strong=False):
    strong_modulus, strong_private = ((OTHER_STRONG_MODULUS, OTHER_STRONG_PRIVATE_EXPONENT) if other_strong
                                      else (STRONG_MODULUS, STRONG_PRIVATE_EXPONENT))
    blob = struct.pack("<BBHI4sII", 6, 2, 0, 0x2400, b"RSA1", WEAK_MODULUS.bit_length(), EXPONENT)
    blob += WEAK_MODULUS.to_bytes(WEAK_MODULUS.bit_length() // 8, "little")
    strong_length = strong_modulus.bit_length() // 8
    with open(out, "w") as f:
        f.write("# Public halves of the test signer's keys.\n")
        f.write(f"weak-key = {blob.hex()}\n")
        f.write(f"strong-modulus = {strong_modulus.to_bytes(strong_length, 'little').hex()}\n")
        f.write(f"strong-exponent = {EXPONENT.to_bytes(4, 'little').hex()}\n")
        f.write(f"strong-filler = {STRONG_FILLER:02x}\nstrong-end = {STRONG_END:02x}\n")
        f.write(f"strong-text = {STRONG_TEXT.encode().hex()}\n")
        if private:
            weak_length = WEAK_MODULUS.bit_length() // 8
            f.write(f"weak-private-exponent = {WEAK_PRIVATE_EXPONENT.to_bytes(weak_length, 'little').hex()}\n")
            f.write("strong-private-exponent = "
                    f"{strong_private.to_bytes(strong_length, 'little').hex()}\n")


def sign_weak(path, header, end, position, size, kind):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    covered = bytes(data[header:position]) + bytes(size) + bytes(data[position + size:end])
    signature = pow(weak_value(hashlib.md5(covered).digest()), WEAK_PRIVATE_EXPONENT, WEAK_MODULUS)
    k = WEAK_MODULUS.bit_length() // 8
    record = struct.pack("<II", kind, 0) + signature.to_bytes(k, "little")
    record = record[:size].ljust(size, b"\x00")
    data[position:position + size] = record
    with open(path, "wb") as f:
        f.write(data)


def sign_strong(path, header, end, text, damage=False, cut=False):
    with open(path, "rb") as f:
        data = f.read()[:end]
    digest = hashlib.sha1(data[header:end] + text.encode()).digest()
    signature = pow(strong_value(digest), STRONG_PRIVATE_EXPONENT, STRONG_MODULUS)
    block = bytearray(b"NGIS" + signature.to_bytes(STRONG_MODULUS.bit_length() // 8, "little"))
    if damage:
        block[4 + 17] ^= 0x10
    with open(path, "wb") as f:
        f.write(data + (b"" if cut else bytes(block)))


def archive_positions(path):
    """Header offset and end of the archive in the file, and its "(signature)" entry or None."""
    with open(path, "rb") as f:
        reader = ruzfix.ArchiveReader(f.read(), verify=False)
    slot = reader.find(ruzfix.SIGNATURE)
    entry = reader.block_table[reader.hash_table[slot]["block_index"]] if slot is not None else None
    return reader.header_offset, reader.archive_end, entry


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    keys = sub.add_parser("keys")
    keys.add_argument("out")
    keys.add_argument("--private", action="store_true")
    keys.add_argument("--other-strong", action="store_true")
    weak = sub.add_parser("weak")
    for name in ("file", "header", "end", "position", "size"):
        weak.add_argument(name, type=str if name == "file" else int)
    weak.add_argument("--kind", type=int, default=0)
    strong = sub.add_parser("strong")
    for name in ("file", "header", "end"):
        strong.add_argument(name, type=str if name == "file" else int)
    strong.add_argument("--text", default="")
    weak_archive = sub.add_parser("weak-archive")
    weak_archive.add_argument("file")
    weak_archive.add_argument("--kind", type=int, default=0)
    strong_archive = sub.add_parser("strong-archive")
    strong_archive.add_argument("file")
    strong_archive.add_argument("--text", default="")
    spoiled = strong_archive.add_mutually_exclusive_group()
    spoiled.add_argument("--damage", action="store_true")
    spoiled.add_argument("--cut", action="store_true")
    args = parser.parse_args()
    if args.command == "weak-archive":
        header, end, entry = archive_positions(args.file)
        if entry is None or entry["stored_size"] != entry["file_size"]:
            sys.exit("no (signature) file stored plain in the archive")
        sign_weak(args.file, header, end, entry["position"], entry["file_size"], args.kind)
        return
    if args.command == "strong-archive":
        header, end, _ = archive_positions(args.file)
        sign_strong(args.file, header, end, args.text, args.damage, args.cut)
        return
    if args.command == "keys":
        write_keys(args.out, args.private, args.other_strong)
    elif args.command == "weak":
        sign_weak(args.file, args.header, args.end, args.position, args.size, args.kind)
    else:
        sign_strong(args.file, args.header, args.end, args.text)


if __name__ == "__main__":
    main()
