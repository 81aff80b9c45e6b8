#!/usr/bin/env python3
"""End-to-end test of one instance per user: what another user of the machine runs or makes
never keeps this user's program from opening its own window.

Needs a second user, so it runs as root only (elsewhere it says so and is skipped): makes the
system user tarnowell-test-other if missing and runs a copy of the real program as that user
(setpriv), with a HOME and runtime folder of that user's, in the same private X server, and
has that user bind sockets at the names this user's start would hand over through, the old
abstract one and the one in this user's runtime folder now. Then starts the program as this user, which must open a window of its own and leave the other
user's alone, and still take the sources of its own later starts; and starts it where the
other user has made the folder this user's lock would go in, which must be refused with one
line on stderr while the program opens its window all the same.
Usage: instance_test.py PATH_TO_TARNOWELL
"""

import os
import pwd
import shutil
import signal
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

sys.dont_write_bytecode = True   # leave no cache files in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession  # noqa: E402
import window_test  # noqa: E402
from window_test import check, wait_until  # noqa: E402

OTHER_USER = "tarnowell-test-other"
SKIPPED = 77                     # CTest's SKIP_RETURN_CODE for this test
TITLE = "^Tarnowell$"
TRAVERSABLE = 0o711              # others may pass through to their own folders, not list
RUNNABLE = 0o755
HASH_MULTIPLIER, HASH_MASK = 101, (1 << 64) - 1   # the program's 64-bit hash of a session's path

# Run as the other user: binds a listening Unix socket at each address given ("@" starts an
# abstract one), says which it could take, and then holds them until it is stopped.
SQUATTER = r"""
import socket, sys, time
held = []
for name in sys.argv[1:]:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.bind("\0" + name[1:] if name.startswith("@") else name)
        s.listen(4)
        held.append(s)
        print("bound " + name, flush=True)
    except OSError as e:
        print("refused %s: %s" % (name, e.strerror), flush=True)
print("ready", flush=True)
time.sleep(600)
"""


def other_user():
    """The second user, made as a system user without a home when missing."""
    try:
        return pwd.getpwnam(OTHER_USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", OTHER_USER],
                       check=True, timeout=60)
        return pwd.getpwnam(OTHER_USER)


def as_user(user, args):
    return ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid, "--clear-groups", "--"] + args


def give(path, user):
    """Hands a folder and everything in it to the user."""
    for folder, _, files in os.walk(path):
        for name in [folder] + [os.path.join(folder, f) for f in files]:
            os.chown(name, user.pw_uid, user.pw_gid)


def session_key(home):
    """The hexadecimal hash of the session file's path under this HOME, as the program makes it."""
    value = 0
    for character in os.path.join(home, ".config", "Tarnowell", "session.xml"):
        value = (HASH_MULTIPLIER * value + ord(character)) & HASH_MASK
    return "%x" % value


def uid_of(pid):
    with open("/proc/%d/status" % pid) as f:
        return next(int(line.split()[1]) for line in f if line.startswith("Uid:"))


def panel_count(home):
    """The number of panels in the session file under this HOME; None when there is none."""
    try:
        return len(list(ElementTree.parse(os.path.join(home, ".config", "Tarnowell", "session.xml")).getroot().iter("Panel")))
    except (OSError, ElementTree.ParseError):
        return None


def run(program, workdir):
    user = other_user()
    os.chmod(workdir, TRAVERSABLE)

    # A copy of the program that the other user may run, wherever this build lives.
    copy = os.path.join(workdir, "bin", "Tarnowell")
    os.makedirs(os.path.dirname(copy))
    shutil.copy(program, copy)
    os.chmod(os.path.dirname(copy), RUNNABLE)
    os.chmod(copy, RUNNABLE)

    with xsession.XSession(workdir) as session:
        log = open(os.path.join(workdir, "program.log"), "wb")
        Checks(session, copy, workdir, user, log).all()

    window_test.show_log_if_failed(workdir)


class Checks:
    def __init__(self, session, program, workdir, user, log):
        self.session, self.program, self.workdir, self.user, self.log = session, program, workdir, user, log

    def home(self, name, user=None):
        home = os.path.join(self.workdir, name)
        os.makedirs(home)
        xsession.write_test_capture_device(home, seconds=120, dbfs=-23.0)
        if user is not None:
            give(home, user)
        return home

    def start(self, env, run_as=None, stderr=None):
        """Starts the program and finds its window (None when it did not open one)."""
        args = [self.program] if run_as is None else as_user(run_as, [self.program])
        app = subprocess.Popen(args, env=env, stdout=self.log, stderr=stderr or subprocess.STDOUT)
        self.session.track(app)
        return app, self.session.find_window(TITLE, timeout=30, pid=app.pid)

    def all(self):
        other = self.other_users_program()
        if other is None:
            return
        mine = self.this_users_program(other)
        if mine is not None:
            self.later_start_of_this_user(mine, other)
        self.folder_made_by_the_other_user()

    def other_users_program(self):
        home = self.home("other-home", self.user)
        runtime = os.path.join(self.workdir, "other-runtime")
        os.makedirs(runtime, mode=0o700)
        give(runtime, self.user)
        env = self.session.environment(home)
        env["XDG_RUNTIME_DIR"] = runtime

        app, window = self.start(env, run_as=self.user)
        if not check(window is not None, "the other user's Tarnowell opens its window"):
            return None
        check(uid_of(app.pid) == self.user.pw_uid != os.geteuid(),
              "and runs as that user (uid %d), not as this one (%d)" % (uid_of(app.pid), os.geteuid()))
        folder = os.path.join(runtime, "tarnowell")
        locks = [f for f in os.listdir(folder) if f.endswith(".lock")] if os.path.isdir(folder) else []
        check(len(locks) == 1 and os.stat(os.path.join(folder, locks[0])).st_uid == self.user.pw_uid,
              "its lock is in its own runtime folder, owned by it (%s)" % locks)
        return app, window, home

    def squat(self, names):
        """The other user binds sockets at these names; what it printed, once it holds them."""
        squatter = subprocess.Popen(as_user(self.user, [sys.executable, "-c", SQUATTER] + names),
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.session.track(squatter)
        lines = []
        while not lines or lines[-1] not in ("ready", ""):   # readline gives "" once it has ended
            lines.append(squatter.stdout.readline().decode(errors="replace").strip())
        return lines

    def this_users_program(self, other):
        other_app, other_window, _ = other
        self.home_of_mine = self.home("home")
        self.env = self.session.environment(self.home_of_mine)

        # The names a start of this user's would once have handed over through (an abstract
        # socket anybody can bind), and its socket in its runtime folder now.
        key = session_key(self.home_of_mine)
        mine = os.path.join(self.env["XDG_RUNTIME_DIR"], "tarnowell", key.rjust(16, "0") + ".socket")
        said = self.squat(["@Tarnowell/%d/%s" % (os.geteuid(), key), mine])
        check(("refused " + mine) in " ".join(said), "the other user cannot make this user's socket (%s)" % said)

        app, window = self.start(self.env)
        if not check(window is not None and app.poll() is None,
                     "with the other user's Tarnowell running and its sockets bound, this user's start opens"
                     " its own window (exit code %s)" % app.poll()):
            return None
        check(other_app.poll() is None and self.session.find_windows(TITLE, other_app.pid) == [other_window],
              "the other user's Tarnowell keeps running in its window")
        return app, window

    def later_start_of_this_user(self, mine, other):
        app, window = mine
        other_app, other_window, other_home = other
        done = subprocess.run([self.program, "device:Test capture"], env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
        check(done.returncode == 0, "a later start of this user's hands its source over and ends with 0 (%s, %r)"
              % (done.returncode, done.stderr.decode(errors="replace")))
        check(wait_until(lambda: panel_count(self.home_of_mine) == 2, 10),
              "this user's program adds the panel: its session holds 2 (holds %s)" % panel_count(self.home_of_mine))
        check(self.session.find_windows(TITLE, app.pid) == [window], "in its one window")
        check(other_app.poll() is None and panel_count(other_home) is None,
              "the other user's Tarnowell got nothing (its session: %s panels)" % panel_count(other_home))

    def folder_made_by_the_other_user(self):
        """This user's runtime folder is unset, and in the temporary folder the other user has
        made the folder this user's lock would go in."""
        temporary = os.path.join(self.workdir, "shared-tmp")
        os.makedirs(temporary)
        os.chmod(temporary, 0o1777)
        squatted = os.path.join(temporary, "tarnowell-%d" % os.geteuid())
        subprocess.run(as_user(self.user, ["mkdir", "-m", "700", squatted]), check=True, timeout=60)

        env = self.session.environment(self.home("home-2"))
        del env["XDG_RUNTIME_DIR"]
        env["TMPDIR"] = temporary
        err_path = os.path.join(self.workdir, "squatted.err")
        with open(err_path, "wb") as err:
            app, window = self.start(env, stderr=err)
        check(window is not None and app.poll() is None,
              "with its lock's folder made by another user, this user's start still opens its window")
        with open(err_path, "rb") as f:
            printed = f.read().decode(errors="replace")
        # The private temporary folder lives there too, so the program may say that it has none.
        lock_lines = [line for line in printed.splitlines() if "runs on its own" in line]
        check(len(lock_lines) == 1 and squatted in lock_lines[0] and "another user" in lock_lines[0],
              "and says once on stderr that it runs on its own (%r)" % printed)
        check(os.stat(squatted).st_uid == self.user.pw_uid and not os.listdir(squatted),
              "the other user's folder is left as it was")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    if os.geteuid() != 0:
        print("skipped: this test needs a second user, which only root can run a program as")
        sys.exit(SKIPPED)
    sys.exit(window_test.main(__doc__, run, ("setpriv", "useradd", "sox"), "tarnowell-e2e-instance-"))
