"""Programme-like audio for measuring the program: stereo pink noise at -23 LUFS, written by the
ffmpeg tool as AAC. Unlike a steady sine its readings move every frame, so the panels repaint
as they do for real programme.
"""

import subprocess

SAMPLE_RATE = 48000
# The gain that brings ffmpeg's pink noise (amplitude 1, seed 1, the same on both channels) to
# -23.0 LUFS integrated once encoded as 128 kb/s AAC, as `ffmpeg -af ebur128` measures it.
GAIN_TO_MINUS_23_LUFS_DB = -10.8
SEED = 1


def source_filter(seconds):
    """The lavfi source of `seconds` of the noise."""
    return ("anoisesrc=color=pink:sample_rate=%d:amplitude=1:seed=%d:duration=%g,"
            "pan=stereo|c0=c0|c1=c0,volume=%gdB" % (SAMPLE_RATE, SEED, seconds, GAIN_TO_MINUS_23_LUFS_DB))


def ffmpeg_pink_noise(seconds, *output, cwd=None, background=False, rate=None):
    """Writes `seconds` of the noise to the output arguments given. With a rate, it is read as a
    live source would send it: 1.0 in real time, 1.05 five per cent fast."""
    args = (["ffmpeg", "-nostdin", "-loglevel", "error", "-y"] + (["-readrate", "%g" % rate] if rate else [])
            + ["-f", "lavfi", "-i", source_filter(seconds), "-c:a", "aac", "-b:a", "128k"] + list(output))
    if background:
        return subprocess.Popen(args, cwd=cwd)
    subprocess.run(args, cwd=cwd, check=True)
    return None
