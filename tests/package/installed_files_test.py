#!/usr/bin/env python3
"""Checks what `cmake --install` puts in place, installed into a temporary prefix: the desktop
entry (desktop-file-validate), the AppStream metainfo (appstreamcli validate --no-net), the
manual page (renders without warnings and describes every option `--help` names, the options
of the metrics and notifications, the report command and the sections a manual page has), the
icons (each PNG the size its folder says) and the probe service (systemd-analyze verify and its
security exposure, and the same check refusing broken copies of the unit).
Usage: installed_files_test.py BUILD_DIR
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True

APP_ID = "io.github.tarnowell.Tarnowell"
UNIT = "tarnowell-probe@.service"
# systemd-analyze security rates exposure from 0 (locked down) to 10, its --threshold in
# tenths; the unit scores 1.5, a unit without hardening 9.6.
HIGHEST_EXPOSURE_TENTHS = 25
# Options the manual describes that other parts of the program add: the metrics server and
# the desktop notifications.
OPTIONS_BEYOND_HELP = ("--metrics", "--metrics-token", "--no-notify")
MANUAL_SECTIONS = ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "REPORT COMMAND", "EXIT STATUS",
                   "ENVIRONMENT", "FILES", "SEE ALSO")
ICON_SIZES = (48, 128, 256)

failures = []


def check(condition, what, detail=""):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        if detail:
            print("     " + detail.strip().replace("\n", "\n     "), flush=True)
        failures.append(what)
    return condition


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120, **kwargs)


def unit_problems(unit_file, man_path):
    """What systemd says is wrong with the unit (empty when nothing is): verify's complaints,
    unknown keys included (verify only warns of those), and an exposure above the bound."""
    env = dict(os.environ, MANPATH=man_path, SYSTEMD_LOG_COLOR="0")
    verify = run(["systemd-analyze", "verify", unit_file], env=env)
    problems = (verify.stdout + verify.stderr).strip()
    if verify.returncode != 0 and not problems:
        problems = "systemd-analyze verify exited with %d" % verify.returncode
    security = run(["systemd-analyze", "security", "--offline=yes", "--threshold=%d" % HIGHEST_EXPOSURE_TENTHS,
                    "--no-pager", unit_file], env=env)
    if security.returncode != 0:
        problems += "\nexposure above %.1f: %s" % (HIGHEST_EXPOSURE_TENTHS / 10, (security.stdout.strip().splitlines() or ["?"])[-1])
    return problems.strip()


def check_unit(prefix, workdir):
    installed = os.path.join(prefix, "lib", "systemd", "system", UNIT)
    if not check(os.path.isfile(installed), "the probe service is installed as " + UNIT):
        return
    with open(installed) as f:
        text = f.read()
    program = os.path.join(prefix, "bin", "tarnowell")
    check("ExecStart=%s --headless " % program in text, "the service runs the installed program headless")

    man_path = os.path.join(prefix, "share", "man")
    # systemd-analyze takes a template through a file named as one of its instances.
    cases = [
        ("as installed", lambda t: t, True),
        ("with a misspelled key", lambda t: t.replace("ProtectHome=yes", "ProtectHom=yes"), False),
        ("running a program that is not there", lambda t: t.replace(program, program + "-missing"), False),
        ("without its hardening", lambda t: "\n".join(l for l in t.splitlines()
                                                      if not re.match(r"(Protect|Private|Restrict|NoNew|Capability|SystemCall|DynamicUser)", l)), False),
        ("with a bad value", lambda t: t.replace("Restart=on-failure", "Restart=sometimes"), False),
    ]
    for number, (what, change, good) in enumerate(cases):
        folder = os.path.join(workdir, "unit%d" % number)
        os.makedirs(folder)
        instance = os.path.join(folder, "tarnowell-probe@check.service")
        with open(instance, "w") as f:
            f.write(change(text))
        problems = unit_problems(instance, man_path)
        if good:
            check(not problems, "systemd-analyze finds nothing wrong with the service " + what, problems)
        else:
            check(bool(problems), "systemd-analyze refuses the service " + what)


def check_manual(prefix, program):
    page = os.path.join(prefix, "share", "man", "man1", "tarnowell.1")
    if not check(os.path.isfile(page), "the manual page is installed as man1/tarnowell.1"):
        return
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    rendered = run(["man", "--warnings", "-l", page], env=env)
    check(rendered.returncode == 0 and not rendered.stderr.strip(), "man renders the page without warnings", rendered.stderr)
    text = run(["man", "-l", page], env=dict(env, LC_ALL="C")).stdout

    # Every option the program's --help names, and its report command's, is a tag of its own.
    help_text = run([program, "--help"]).stdout
    options = sorted(set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", help_text)) | set(OPTIONS_BEYOND_HELP))
    check(len(options) >= 15, "--help and the other parts name the options (%d)" % len(options))
    tags = set(re.findall(r"^ {7}(--[a-z][a-z-]*)", text, re.MULTILINE))
    missing = [o for o in options if o not in tags]
    check(not missing, "the manual describes every option: " + " ".join(options), "missing: " + " ".join(missing))
    check("tarnowell report" in text, "the manual describes the report command")
    missing = [s for s in MANUAL_SECTIONS if not re.search("^" + s + "$", text, re.MULTILINE)]
    check(not missing, "the manual has the sections " + ", ".join(MANUAL_SECTIONS), "missing: " + ", ".join(missing))
    for path in ("Tarnowell/session.xml", "Tarnowell/log", "/etc/tarnowell/"):
        check(path in text, "FILES names " + path)


def check_icons(prefix):
    icons = os.path.join(prefix, "share", "icons", "hicolor")
    check(os.path.isfile(os.path.join(icons, "scalable", "apps", APP_ID + ".svg")), "the scalable icon is installed")
    for size in ICON_SIZES:
        png = os.path.join(icons, "%dx%d" % (size, size), "apps", APP_ID + ".png")
        found = run(["identify", "-format", "%wx%h", png]).stdout if os.path.isfile(png) else "none"
        check(found == "%dx%d" % (size, size), "the %d px icon is %d x %d (is %s)" % (size, size, size, found))


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    for tool in ("desktop-file-validate", "appstreamcli", "man", "systemd-analyze", "identify"):
        if shutil.which(tool) is None:
            print("missing tool: " + tool)
            return 1
    workdir = tempfile.mkdtemp(prefix="tarnowell-install-")
    try:
        prefix = os.path.join(workdir, "usr")
        installed = run(["cmake", "--install", build, "--prefix", prefix])
        if not check(installed.returncode == 0, "cmake --install puts everything in place", installed.stderr):
            return 1
        program = os.path.join(prefix, "bin", "tarnowell")
        check(os.access(program, os.X_OK), "the program is installed as bin/tarnowell")

        desktop = os.path.join(prefix, "share", "applications", APP_ID + ".desktop")
        result = run(["desktop-file-validate", desktop])
        check(result.returncode == 0 and not (result.stdout + result.stderr).strip(),
              "desktop-file-validate finds nothing in the desktop entry", result.stdout + result.stderr)

        metainfo = os.path.join(prefix, "share", "metainfo", APP_ID + ".metainfo.xml")
        result = run(["appstreamcli", "validate", "--no-net", "--no-color", metainfo])
        check(result.returncode == 0 and not re.search(r"^[EW]:", result.stdout, re.MULTILINE),
              "appstreamcli validate --no-net passes the metainfo", result.stdout + result.stderr)

        check_manual(prefix, program)
        check_icons(prefix)
        check_unit(prefix, workdir)
        check(os.path.isfile(os.path.join(prefix, "share", "doc", "tarnowell", "copyright")),
              "the licence is installed as doc/tarnowell/copyright")
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print("%d check(s) failed" % len(failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
