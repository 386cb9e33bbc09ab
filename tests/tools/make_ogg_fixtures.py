#!/usr/bin/env python3
"""Writes the Ogg fixtures of the decoder's tests with vorbis-tools, on a developer machine.

Short tones (and a long silence) are written as WAV files, encoded by oggenc -q 0 with fixed serial numbers, and the
streams that decode are decoded by oggdec into the golden WAV images that the tests compare with
(the integer decoder agrees within one step per sample). Chained streams are the concatenation of two
encoded streams.

    make_ogg_fixtures.py [FOLDER]   (default: tests/operations/fixtures/ogg)

CI uses the files as checked in; only regenerating them needs vorbis-tools.
"""
import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_FOLDER = os.path.join(HERE, "..", "operations", "fixtures", "ogg")


def tone(path, rate, channels, pitch, seconds):
    frames = int(rate * seconds)
    # Some noise over the tone, so that the audio pages outweigh the headers.
    noise = random.Random(pitch * channels)
    samples = bytearray()
    for i in range(frames):
        for channel in range(channels):
            value = 0.4 * math.sin(2 * math.pi * pitch * (channel + 1) * i / rate) + noise.uniform(-0.1, 0.1)
            samples += struct.pack("<h", int(value * 32767))
    with wave.open(path, "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(bytes(samples))


def silence(path, rate, channels, seconds):
    with wave.open(path, "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(bytes(int(rate * seconds) * channels * 2))


def encode(work, rate, channels, pitch, serial, seconds=0.2):
    source = os.path.join(work, "tone-%d-%d-%d.wav" % (rate, channels, serial))
    if pitch == 0:
        silence(source, rate, channels, seconds)
    else:
        tone(source, rate, channels, pitch, seconds)
    encoded = source[:-4] + ".ogg"
    subprocess.run(["oggenc", "-Q", "-q", "0", "-s", str(serial), "-o", encoded, source], check=True)
    return open(encoded, "rb").read()


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_FOLDER
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        streams = {
            # Long enough that two thirds of it lie past the headers.
            "mono22050": encode(work, 22050, 1, 440, 1, 0.5),
            "stereo44100": encode(work, 44100, 2, 330, 2, 0.3),
            "chained-rate": encode(work, 44100, 1, 440, 3) + encode(work, 22050, 1, 550, 4),
            "chained-channels": encode(work, 44100, 1, 440, 5) + encode(work, 44100, 2, 550, 6),
            "channels3": encode(work, 22050, 3, 220, 7),
            # Silence whose image is longer than a shared buffer's 4 MiB, in a few kilobytes.
            "silence30s": encode(work, 44100, 2, 0, 8, 30),
        }
    for name, data in streams.items():
        path = os.path.join(folder, name + ".ogg")
        open(path, "wb").write(data)
        if name in ("mono22050", "stereo44100"):
            subprocess.run(["oggdec", "-Q", "-o", os.path.join(folder, name + ".wav"), path], check=True)
        print("%s: %d bytes" % (name, len(data)))


if __name__ == "__main__":
    main()
