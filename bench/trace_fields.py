"""What the benchmarks read from relaysim's trace."""


def unescape_length(text):
    """Characters of a trace field (\\r, \\n, \\\\ and \\xHH count as one)."""
    length = 0
    i = 0
    while i < len(text):
        if text[i] == "\\":
            i += 4 if text[i + 1] == "x" else 2
        else:
            i += 1
        length += 1
    return length
