#!/usr/bin/env python3
"""Turns the network of an integer ("fast") Tesseract LSTM model into a
float one that lstmtraining can go on training from.

    int_to_float.py IN.lstm OUT.lstm [HEIGHT]

IN.lstm is the lstm component of a traineddata file (combine_tessdata -u).
Debian ships its script models only as integer models, whose weights are
int8 with one scale per output; lstmtraining refuses to continue from
them. Each weight matrix is written back as doubles (weight = int8 × scale),
every other byte stays as it was, and the recogniser's integer flag is
cleared. With HEIGHT, the network takes lines scaled to that many rows
instead: its convolution and its vertical LSTM do not depend on the
height, so a shorter input costs fewer columns and rows from then on, and
the training that follows teaches the layers the smaller letters.
"""

import re
import struct
import sys

INT8_FLAG, ADAM_FLAG, DOUBLE_FLAG = 1, 4, 128
TF_INT_MODE = 1
NF_LAYER_SPECIFIC_LR = 64
PLUMBING = {"Series", "Parallel", "Replicated", "ParBidiLSTM", "DepParUDLSTM", "Par2dLSTM", "RTLReversed",
            "TTBReversed", "XYTranspose"}
LSTMS = {"LSTM", "SummLSTM", "LSTMSoftmax", "LSTMBinarySoftmax"}
FULLY_CONNECTED = {"Logistic", "LinLogistic", "LinTanh", "Tanh", "Relu", "Linear", "Softmax", "SoftmaxNoCTC"}


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, n):
        chunk = self.data[self.at:self.at + n]
        if len(chunk) != n:
            raise ValueError("model ends early")
        self.at += n
        return chunk

    def unpack(self, fmt):
        return struct.unpack("<" + fmt, self.take(struct.calcsize("<" + fmt)))


def convert_weights(r, out):
    (mode,) = r.unpack("B")
    if not mode & DOUBLE_FLAG:
        raise ValueError("weights in the oldest format")
    if not mode & INT8_FLAG:
        raise ValueError("the model is already a float model")
    rows, cols = r.unpack("II")
    r.take(1)  # the array's empty value
    weights = r.take(rows * cols)
    (count,) = r.unpack("I")
    scales = r.unpack(f"{count}d")
    # Tesseract 5 writes the scales padded to its SIMD width: the outputs'
    # own come first.
    if count < rows:
        raise ValueError("one scale per output expected")
    out += struct.pack("<B", (mode & ~INT8_FLAG) & 0xFF)
    out += struct.pack("<IId", rows, cols, 0.0)
    values = []
    for row in range(rows):
        line = struct.unpack(f"<{cols}b", weights[row * cols:(row + 1) * cols])
        values.extend(v * scales[row] for v in line)
    out += struct.pack(f"<{len(values)}d", *values)


def convert_network(r, out, height):
    start = r.at
    (kind,) = r.unpack("b")
    if kind != 0:
        raise ValueError("network in the oldest format")
    (length,) = r.unpack("I")
    type_name = r.take(length).decode()
    r.unpack("bb")  # training state, needs backprop
    (flags,) = r.unpack("i")
    inputs_at = r.at
    (inputs,) = r.unpack("i")
    r.unpack("ii")  # outputs, weights
    (length,) = r.unpack("I")
    r.take(length)  # name
    out += r.data[start:inputs_at]
    # The outermost series and the input layer take the image's rows as
    # their inputs.
    out += struct.pack("<i", height if height and type_name in ("Series", "Input") and inputs > 1 else inputs)
    out += r.data[inputs_at + 4:r.at]
    if type_name == "Input":
        batch, rows, width, depth, loss = r.unpack("5i")
        out += struct.pack("<5i", batch, height or rows, width, depth, loss)
    elif type_name in ("Convolve", "Maxpool", "Reconfig"):
        out += r.take(2 * 4)  # half widths, or scales
    elif type_name in PLUMBING:
        (size,) = r.unpack("I")
        out += struct.pack("<I", size)
        for _ in range(size):
            convert_network(r, out, height)
        if flags & NF_LAYER_SPECIFIC_LR:
            (count,) = r.unpack("I")
            out += struct.pack("<I", count) + r.take(4 * count)
    elif type_name in LSTMS:
        out += r.take(4)  # na
        # Four gates: the fifth is only for two-dimensional LSTMs, which
        # these models do not hold.
        for _ in range(4):
            convert_weights(r, out)
        if type_name in ("LSTMSoftmax", "LSTMBinarySoftmax"):
            convert_network(r, out, height)
    elif type_name in FULLY_CONNECTED:
        convert_weights(r, out)
    else:
        raise ValueError(f"network type {type_name} not handled")


def main():
    data = open(sys.argv[1], "rb").read()
    r = Reader(data)
    out = bytearray()
    height = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    convert_network(r, out, height)
    (length,) = r.unpack("I")
    network = r.take(length)
    if height:
        network = re.sub(rb"^\[1,\d+,", b"[1,%d," % height, network)
        length = len(network)
    flags, iteration, sample, null_char = r.unpack("iiii")
    rest = r.data[r.at:]
    out += struct.pack("<I", length) + network
    out += struct.pack("<iiii", flags & ~TF_INT_MODE, iteration, sample, null_char)
    out += rest
    open(sys.argv[2], "wb").write(out)
    print(f"{network.decode()}: {len(data)} bytes as integers, {len(out)} as floats")


if __name__ == "__main__":
    main()
