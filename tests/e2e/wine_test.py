#!/usr/bin/env python3
"""End-to-end test of the Windows program under Wine, in a private X server.

Installs the Windows program with its installer (silently, /S) into a Wine prefix of its own
made for the run, and runs the installed Tarnowell.exe, with a HOME whose ALSA configuration turns a -23 dBFS
stereo sine into the default capture device (Wine's audio drivers read ALSA's default). An HLS
stream and a DASH manifest of -23 LUFS made by ffmpeg are served on 127.0.0.1. The window is
driven like a user and read back by OCR, as the Linux end-to-end tests do; a headless run beside
it prints JSON lines and serves metrics; later starts hand nothing and then a URL over to the
running program. At the end the uninstaller (silently too) removes every file it installed, its
shortcut and its "Apps" entry, and leaves the user's session. The zip package is checked for
its files.
Usage: wine_test.py WINDOWS_BUILD_FOLDER (holding Tarnowell-setup-x86_64.exe and the zip)
"""

import getpass
import glob
import os
import signal
import subprocess
import sys
import time
import zipfile

sys.dont_write_bytecode = True   # leave no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reading  # noqa: E402
import xsession  # noqa: E402
import window_test  # noqa: E402
from window_test import ADD_BUTTON, check, choose_source_type, wait_until  # noqa: E402
from stream_test import (HALF, SECOND_CHANNEL_LABEL, SECOND_TYPE_BOX, SECOND_URL_EDITOR, TITLE_BAND,  # noqa: E402
                         TITLE_END, served_media)
from headless_test import check_showing, parsed, well_formed  # noqa: E402
from metrics_test import fetch, free_port  # noqa: E402

PREFIX_SETUP_SECONDS = 180
WINDOW_SECONDS = 90      # Wine's first start in a new prefix is slow
EXIT_SECONDS = 30
INSTALL_SECONDS = 120
INSTALLER = "Tarnowell-setup-x86_64.exe"
ZIP_PACKAGE = "Tarnowell-windows-x86_64.zip"
PACKAGE_FILES = ("Tarnowell.exe", "avformat-59.dll", "avcodec-59.dll", "avutil-57.dll", "swresample-4.dll",
                 "README.txt")
UNINSTALL_KEY = r"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarnowell"   # as user.reg writes it
HEADLESS_SECONDS = 8


def wine_environment(session, home, prefix):
    env = session.environment(home)
    env.update(WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")   # no Mono or Gecko installers
    return env


def make_prefix(env):
    """A fresh Wine prefix; True once it is ready."""
    try:
        subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=PREFIX_SETUP_SECONDS, check=True)
        subprocess.run(["wineserver", "-w"], env=env, timeout=PREFIX_SETUP_SECONDS, check=True)
        return True
    except (subprocess.SubprocessError, OSError) as error:
        print("the Wine prefix could not be made: %s" % error)
        return False


def end_wine(env):
    """Waits for this prefix's wineserver to end by itself, else asks it to end its processes."""
    try:
        subprocess.run(["wineserver", "-w"], env=env, timeout=EXIT_SECONDS)
    except subprocess.TimeoutExpired:
        subprocess.run(["wineserver", "-k"], env=env, timeout=EXIT_SECONDS)


def user_folder(prefix):
    return os.path.join(prefix, "drive_c", "users", getpass.getuser())


def install(env, installer, prefix):
    """Runs the installer silently; the installed program's path, None if it is not there."""
    try:
        subprocess.run(["wine", installer, "/S"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=INSTALL_SECONDS)
        subprocess.run(["wineserver", "-w"], env=env, timeout=INSTALL_SECONDS)
    except subprocess.TimeoutExpired:
        return None
    folder = os.path.join(user_folder(prefix), "AppData", "Local", "Programs", "Tarnowell")
    program = os.path.join(folder, "Tarnowell.exe")
    return program if os.path.exists(program) else None


def start_menu_shortcut(prefix):
    return os.path.join(user_folder(prefix), "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs",
                        "Tarnowell.lnk")


def uninstall_entry(prefix):
    with open(os.path.join(prefix, "user.reg"), encoding="utf-8", errors="replace") as f:
        return UNINSTALL_KEY in f.read()


def check_installed(program, prefix):
    folder = os.path.dirname(program)
    check(all(os.path.exists(os.path.join(folder, name)) for name in PACKAGE_FILES + ("Uninstall.exe",)),
          "the installer puts Tarnowell.exe, the FFmpeg DLLs, a README and an uninstaller into "
          "%LOCALAPPDATA%\\Programs\\Tarnowell")
    check(os.path.exists(start_menu_shortcut(prefix)), "the installer makes a Start-menu shortcut")
    check(uninstall_entry(prefix), 'the installer lists the program in "Apps" (its uninstall key)')


def uninstall(env, program, prefix):
    """Runs the uninstaller silently and checks that nothing of the program is left, and that the
    user's session stays."""
    folder = os.path.dirname(program)
    # The uninstaller copies itself to the temporary folder and runs from there, so the call
    # returns at once; the folder going away says it is done.
    subprocess.run(["wine", os.path.join(folder, "Uninstall.exe"), "/S"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=INSTALL_SECONDS)
    gone = wait_until(lambda: not os.path.exists(folder), INSTALL_SECONDS)
    subprocess.run(["wineserver", "-w"], env=env, timeout=INSTALL_SECONDS)
    left = [os.path.relpath(p, folder) for p in glob.glob(os.path.join(folder, "**"), recursive=True)]
    check(gone, "the uninstaller removes every file of the program (left: %s)" % left)
    check(not os.path.exists(start_menu_shortcut(prefix)) and not uninstall_entry(prefix),
          'the uninstaller removes the shortcut and the "Apps" entry')
    check(os.path.exists(os.path.join(user_folder(prefix), "AppData", "Roaming", "Tarnowell", "session.xml")),
          "the user's session stays")


def run(build_folder, workdir):
    with zipfile.ZipFile(os.path.join(build_folder, ZIP_PACKAGE)) as archive:
        names = set(archive.namelist())
    check(all("Tarnowell/" + name in names for name in PACKAGE_FILES),
          "the zip package holds Tarnowell.exe, the FFmpeg DLLs and a README")
    home = os.path.join(workdir, "home")
    os.makedirs(home)
    xsession.write_test_capture_device(home, seconds=300, dbfs=-23.0)
    prefix = os.path.join(workdir, "wine")

    with served_media(workdir) as streams, xsession.XSession(workdir) as session:
        env = wine_environment(session, home, prefix)
        if not check(make_prefix(env), "a fresh Wine prefix is made"):
            return
        program = install(env, os.path.join(build_folder, INSTALLER), prefix)
        if not check(program is not None, "the installer runs silently and installs the program"):
            return
        check_installed(program, prefix)
        log_path = os.path.join(workdir, "program.log")
        log = open(log_path, "wb")
        app = subprocess.Popen(["wine", program], env=env, stdout=log, stderr=subprocess.STDOUT)
        session.track(app)
        try:
            window = session.find_window("^Tarnowell$", timeout=WINDOW_SECONDS)
            if check(window is not None, 'a window titled "Tarnowell" opens'):
                drive(session, window, app, streams)
                headless_beside(program, env, streams[0], workdir)
                hand_over(session, window, app, program, streams[0], env, log_path)
                check_session(prefix, streams)
            end_wine(env)
            uninstall(env, program, prefix)
        finally:
            end_wine(env)

    window_test.show_log_if_failed(workdir)


def drive(session, window, app, streams):
    def words():
        return session.ocr_words(window)

    def side(right):
        return [w.text for w in words() if (w.centre_x > HALF) == right]

    def second_title():
        """The words of the second panel's title band, joined by blanks."""
        return " ".join(w.text for w in sorted(words(), key=lambda w: w.centre_x)
                        if HALF < w.centre_x < TITLE_END and TITLE_BAND[0] <= w.centre_y <= TITLE_BAND[1])

    def layout():
        return [w.text for w in session.ocr_words(window, region=SECOND_CHANNEL_LABEL, scale=5)]

    def shows(predicate, seconds=30):
        return wait_until(predicate, seconds, step=0.5)

    check(shows(lambda: reading.any_word("TARNOWELL", [w.text for w in words()])), 'the header reads "TARNOWELL"')
    check(shows(lambda: "-23.0" in side(False)),
          "the panel on Wine's capture device (ALSA's default) reads -23.0")

    session.click(window, *ADD_BUTTON)
    check(shows(lambda: "#2" in side(True)), '"+" adds a second panel')
    # (Wine may be slow to show the type box's pop-up on a busy machine: a few tries.)
    check(wait_until(lambda: choose_source_type(session, window, "Stream", SECOND_TYPE_BOX), 20, step=0),
          'the second panel switches to "Stream"')

    # A stereo HLS stream and a mono DASH manifest (the program's own DASH client, segments in
    # temporary files), both -23 LUFS; the layout tells the two apart.
    for kind, url, channels in (("HLS", streams[0], "STEREO"), ("DASH", streams[1], "MONO")):
        session.click(window, *SECOND_URL_EDITOR)
        session.key("ctrl+a")
        session.type_text(url)
        session.key("Return")
        check(shows(lambda: reading.same("Stream #2 " + url, second_title())),
              'the %s panel is titled "Stream #2 %s" (read "%s")' % (kind, url, second_title()))
        check(shows(lambda: reading.any_word(channels, layout()) and "-23.0" in side(True), 45),
              "the %s stream plays through the FFmpeg DLLs and reads -23.0 (%s)" % (kind, channels))

    check(app.poll() is None, "the program still runs")


def headless_beside(program, env, url, workdir):
    """A headless run beside the window: JSON lines on its redirected stdout, its own
    measurement of the stream, nothing handed to the window (hand_over counts its panels), and
    its metrics served on 127.0.0.1 (--metrics) while it runs."""
    out_path = os.path.join(workdir, "headless.out")
    port = free_port()
    scrape = ""
    with open(out_path, "wb") as out:
        run = subprocess.Popen(["wine", program, "--headless", url, "--duration", str(HEADLESS_SECONDS),
                                "--metrics", ":%d" % port], env=env, stdout=out, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + HEADLESS_SECONDS + EXIT_SECONDS
        while run.poll() is None and time.monotonic() < deadline and "tarnowell_momentary_lufs{" not in scrape:
            time.sleep(0.5)
            scrape = fetch("http://127.0.0.1:%d/metrics" % port)[2]
        try:
            code = run.wait(timeout=max(1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            run.kill()
            run.wait()
            code = None
    with open(out_path, "rb") as f:
        lines = f.read().decode(errors="replace").splitlines()
    objects = [o for o in parsed(lines) if o is not None]
    check(code == 0, "a headless run beside the window ends with code 0 after --duration %d (got %s)"
          % (HEADLESS_SECONDS, code))
    check_showing(lines and len(objects) == len(lines) and all(well_formed(o, 1, url) for o in objects),
                  "its stdout holds JSON lines with every field, of source 1, the URL", lines[:1])
    check_showing(HEADLESS_SECONDS - 1 <= len(objects) <= HEADLESS_SECONDS + 1 and objects[-1]["momentary"] == -23.0,
                  "one line a second, %d in all, the last reading -23.0" % HEADLESS_SECONDS,
                  (len(objects), objects[-1:]))
    check_showing('tarnowell_momentary_lufs{source="1",name="%s"}' % url.split("?")[0] in scrape,
                  "while it runs, --metrics serves its momentary loudness on 127.0.0.1:%d/metrics" % port, scrape[:300])


# Later starts while the program runs: their arguments, the panels there are afterwards, and what
# they are. Each hands its sources (none, or a URL) to the running program through the named
# pipe and ends by itself with 0.
def later_starts(url):
    return (([], 2, "a later start without arguments"),
            ([url], 3, "a later start with the HLS URL"))


def hand_over(session, window, app, program, url, env, log_path):
    """Later starts hand their sources over to the running program; then the window is closed."""
    def panel_title(number):
        """The words of the title row holding panel "#N", joined by blanks."""
        words = session.ocr_words(window)
        marks = [w for w in words if w.text == "#%d" % number]
        return " ".join(w.text for w in sorted(words, key=lambda w: w.centre_x)
                        if marks and abs(w.centre_y - marks[0].centre_y) <= 6)

    for arguments, panels, what in later_starts(url):
        try:
            code = subprocess.run(["wine", program] + arguments, env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, timeout=EXIT_SECONDS).returncode
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "%s ends by itself with code 0 (got %s)" % (what, code))
        check(wait_until(lambda: "#%d" % panels in [w.text for w in session.ocr_words(window)], 15),
              "and the running program shows panel #%d" % panels)
        check(len(session.find_windows("^Tarnowell$")) == 1 and app.poll() is None,
              "one Tarnowell runs, in one window")

    expected = "Stream #3 " + url
    check(wait_until(lambda: reading.found(expected, panel_title(3)), 15),
          'the handed-over panel is titled "%s" (read "%s")' % (expected, panel_title(3)))
    check("#4" not in [w.text for w in session.ocr_words(window)], "the start without arguments added no panel")
    with open(log_path, "rb") as f:
        check(b"cannot hand their sources" not in f.read(), "the running program listens for later starts")

    session.close_window(window)
    try:
        code = app.wait(timeout=EXIT_SECONDS)
    except subprocess.TimeoutExpired:
        code = None
    check(code == 0, "closing the window ends the process with exit code 0 (got %s)" % code)


def check_session(prefix, streams):
    """The panels were saved in %APPDATA%\\Tarnowell\\session.xml each time they changed."""
    path = os.path.join(prefix, "drive_c", "users", getpass.getuser(), "AppData", "Roaming", "Tarnowell", "session.xml")
    text = open(path).read() if os.path.exists(path) else ""
    check(text.count("<Panel") == 3 and 'url="%s"' % streams[1] in text and 'url="%s"' % streams[0] in text,
          "the session file in %APPDATA% holds the device panel, the DASH panel and the handed-over HLS panel")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(window_test.main(__doc__, run, ("wine", "wineboot", "wineserver", "ffmpeg", "sox"),
                              "tarnowell-e2e-wine-"))
