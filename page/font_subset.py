#!/usr/bin/env python3
# The page's font as the screen uses it: DejaVu Sans Mono cut to the 256
# glyphs of code page 437 (the board shows controls 1-31 and 127 as their
# CP437 pictures) and the replacement glyph, in WOFF2.
#   font_subset.py FONT.ttf OUT.woff2
import sys
from fontTools import subset

pictures = "\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c" \
           "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc"
glyphs = set(pictures) | set(bytes(range(0x20, 0x7F)).decode("ascii")) | {"\u2302", "\ufffd", "\u00a0"}
glyphs |= set(bytes(range(0x80, 0x100)).decode("cp437"))
options = subset.Options()
options.flavor = "woff2"
options.layout_features = []
options.name_IDs = ["*"]
options.hinting = False
font = subset.load_font(sys.argv[1], options)
subsetter = subset.Subsetter(options)
subsetter.populate(unicodes=[ord(c) for c in glyphs])
subsetter.subset(font)
subset.save_font(font, sys.argv[2], options)
