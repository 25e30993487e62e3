#!/usr/bin/env python3
"""The peer of the tracing benchmark: the same region (see
trace_region_shape.h) drawn with numpy, its outer outline found by
OpenCV's findContours. Prints the number of outline points."""
import sys

import cv2
import numpy as np

w = int(sys.argv[1]) if len(sys.argv) > 1 else 4000
h = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
y, x = np.ogrid[0:h, 0:w]
y, x = y.astype(np.int64), x.astype(np.int64)
cx, cy, rx, ry = w // 2, h // 2, w * 9 // 20, h * 13 // 30
ellipse = (x - cx) ** 2 * ry * ry + (y - cy) ** 2 * rx * rx < rx * rx * ry * ry
tooth = (y >= h // 30) & (y < cy) & ((x // 40) % 2 == 0) & (x >= w // 20) & (x < w - w // 20)
mask = (ellipse | tooth).astype(np.uint8)
contours, _ = cv2.findContours(mask, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
print(sum(len(c) for c in contours))
