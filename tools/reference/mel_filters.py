#!/usr/bin/env python3
"""Writes the official feature extractor's mel filterbank, the fixture the front end's bank is checked
against: WhisperFeatureExtractor(feature_size=128).mel_filters (transformers' mel_filter_bank with
norm="slaney", mel_scale="slaney"), [201, 128] as the extractor hands it to torch (float32, little-endian).
Run in the reference environment (scripts/reference); the output is the same byte for byte on every run.

usage: mel_filters.py OUT.f32
"""
import sys

import numpy as np
from transformers import WhisperFeatureExtractor


def main():
    bank = WhisperFeatureExtractor(feature_size=128, sampling_rate=16000, hop_length=160, n_fft=400).mel_filters
    assert bank.shape == (201, 128), bank.shape
    bank.astype("<f4").tofile(sys.argv[1])


if __name__ == "__main__":
    main()
