#!/usr/bin/env python3
# The page's files as they go out compressed, made once at build time:
# NAME.gz (gzip -9, no name or time in it) and NAME.br (brotli, best).
#   compress.py FILE...
import gzip, sys
import brotli

for name in sys.argv[1:]:
    data = open(name, "rb").read()
    with open(name + ".gz", "wb") as out:
        out.write(gzip.compress(data, compresslevel=9, mtime=0))
    with open(name + ".br", "wb") as out:
        out.write(brotli.compress(data, quality=11))
