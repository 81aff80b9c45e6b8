#!/usr/bin/env python3
"""The Debian package on this machine, as a user installs it: ./scripts/package-deb packs the
optimised build, `apt-get install` installs the .deb, the installed `tarnowell` answers
--version, opens its window in a private X server and reads the -23 dBFS test capture device
as -23.0 (by OCR, as tests/e2e/window_test.py does), and `apt-get remove` takes it away again.
The package is removed whatever fails. It installs onto the real machine, so it runs as root
only (as CI does) and leaves a tarnowell package that was installed before it alone; it says
it was skipped (77) then. Usage: deb_install_test.py BUILD_DIR
"""

import glob
import os
import re
import signal
import subprocess
import sys

sys.dont_write_bytecode = True   # leave no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import window_test  # noqa: E402
import xsession  # noqa: E402
from window_test import check, wait_until  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
INSTALLED_PROGRAM = "/usr/bin/tarnowell"
SKIPPED = 77
# Time the packaging and apt may take on a busy 2-core machine.
PACKAGING_SECONDS = 300
APT_SECONDS = 300


def installed():
    status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", "tarnowell"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return "install ok installed" in status.stdout


def apt(*arguments):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    result = subprocess.run(["apt-get", "-y", "-q"] + list(arguments), env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, timeout=APT_SECONDS)
    if result.returncode != 0:
        print(result.stdout[-3000:])
    return result.returncode == 0


def version_in_cmake():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"^project\(Tarnowell VERSION ([0-9.]+)", f.read(), re.MULTILINE).group(1)


def check_window(workdir):
    """The installed program opens its window and measures the test capture device."""
    home = os.path.join(workdir, "home")
    os.makedirs(home)
    xsession.write_test_capture_device(home, seconds=120, dbfs=-23.0)
    with xsession.XSession(workdir) as session:
        env = session.environment(home)
        with open(os.path.join(workdir, "program.log"), "wb") as log:
            app, window = window_test.start_first_instance(session, INSTALLED_PROGRAM, env, log, ["--no-log"])
            if not check(window is not None, 'the installed program opens a window titled "Tarnowell"'):
                return
            check(wait_until(lambda: "-23.0" in session.ocr_text(window), 30, step=0.3),
                  "its panel reads the -23 dBFS test capture device as -23.0")
            code = window_test.exit_code_after_closing(session, window, app)
            check(code == 0, "closing the window ends it with 0 (got %s)" % code)
    window_test.show_log_if_failed(workdir)


def run(build, workdir):
    version = version_in_cmake()
    env = dict(os.environ, TARNOWELL_BUILD_DIR=build)
    packed = subprocess.run([os.path.join(ROOT, "scripts", "package-deb")], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, timeout=PACKAGING_SECONDS)
    deb = os.path.join(ROOT, "build", "package", "tarnowell_%s_amd64.deb" % version)
    if not check(packed.returncode == 0 and os.path.isfile(deb),
                 "./scripts/package-deb makes build/package/tarnowell_%s_amd64.deb, lintian without errors" % version):
        print(packed.stdout[-4000:])
        return
    check(glob.glob(os.path.join(ROOT, "build", "package", "*.deb")) == [deb], "and no other package beside it")

    try:
        if not check(apt("install", "--no-install-recommends", deb) and installed(),
                     "apt-get install ./build/package/tarnowell_%s_amd64.deb installs it" % version):
            return
        answer = subprocess.run(["tarnowell", "--version"], stdout=subprocess.PIPE, text=True, timeout=30).stdout.strip()
        check(answer == "Tarnowell " + version, '"tarnowell --version" answers "Tarnowell %s" (got "%s")' % (version, answer))
        check_window(workdir)
    finally:
        removed = apt("remove", "tarnowell") if installed() else True
        check(removed and not installed(), "apt-get remove tarnowell takes the package away")
        check(not os.path.exists(INSTALLED_PROGRAM), "and %s is gone" % INSTALLED_PROGRAM)


def main():
    if os.geteuid() != 0:
        print("skipped: installing a package needs root (CI runs as root)")
        return SKIPPED
    if installed():
        print("skipped: a tarnowell package is installed on this machine, and this test would remove it")
        return SKIPPED
    return window_test.main(__doc__, run_checks=run, prefix="tarnowell-deb-")


if __name__ == "__main__":
    # A stop (ctest's time-out) still removes the package on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
