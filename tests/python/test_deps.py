"""tools/deps and the make targets that run it first, against stand-ins for dpkg-query,
apt-get and id."""

import os
import re
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
DEPS = ROOT / "tools" / "deps"

BUILD = ["g++", "clang", "cmake", "make", "libcli11-dev", "nlohmann-json3-dev"]
TEST = ["libgtest-dev", "libgmock-dev", "python3-matplotlib", "python3-pytest"]
BENCH = ["libbenchmark-dev"]
FUZZ = ["clang", "libclang-rt-14-dev"]
PEERS = ["dpdk-dev"]

STANDINS = {
    # installed packages are those named in $INSTALLED; others are unknown to dpkg
    "dpkg-query": r'''#!/bin/sh
for last; do :; done
case " $INSTALLED " in
  *" $last "*) printf 'install ok installed' ;;
  *) echo "dpkg-query: no packages found matching $last" >&2; exit 1 ;;
esac
''',
    "apt-get": r'''#!/bin/sh
echo "DEBIAN_FRONTEND=${DEBIAN_FRONTEND-} $*" >>"$APT_LOG"
[ "$1" = install ] && exit "${APT_INSTALL_STATUS:-0}"
exit 0
''',
    "id": '#!/bin/sh\necho "$FAKE_UID"\n',
}


@pytest.fixture
def system(tmp_path):
    """run(groups, installed, uid) -> (status, stderr, apt-get calls)."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name, text in STANDINS.items():
        (bin_dir / name).write_text(text)
        (bin_dir / name).chmod(0o755)
    log = tmp_path / "apt.log"

    def run(groups, installed=(), uid=1000, install_status=0):
        env = {**os.environ, "PATH": f"{bin_dir}:{os.environ['PATH']}", "INSTALLED": " ".join(installed),
               "FAKE_UID": str(uid), "APT_LOG": str(log), "APT_INSTALL_STATUS": str(install_status)}
        env.pop("DEBIAN_FRONTEND", None)
        log.unlink(missing_ok=True)
        done = subprocess.run([str(DEPS), *groups], env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL)
        calls = log.read_text().splitlines() if log.exists() else []
        return done.returncode, done.stderr, calls

    return run


def install_lines(text):
    return [line.strip() for line in text.splitlines() if "apt-get install" in line]


@pytest.mark.parametrize("groups, installed, missing", [
    (["build"], BUILD, []),
    (["build", "test"], BUILD + TEST, []),
    (["build"], [], BUILD),
    (["build", "test"], BUILD[:2], BUILD[2:] + TEST),
    (["build", "test"], BUILD + TEST[1:], TEST[:1]),
    (["build", "bench"], BUILD, BENCH),
    (["build", "fuzz"], BUILD + ["clang"], ["libclang-rt-14-dev"]),
    (["ci"], BUILD + TEST, ["git"] + BENCH + FUZZ[1:] + PEERS),  # clang is in BUILD
    (["build", "build"], BUILD[1:], BUILD[:1]),  # a package named twice is asked for once
])
def test_a_user_is_told_the_one_line_that_installs_exactly_what_is_missing(system, groups, installed, missing):
    status, err, calls = system(groups, installed, uid=1000)
    assert calls == []  # never apt-get without root
    if not missing:
        assert (status, err) == (0, "")
        return
    assert status == 1
    assert install_lines(err) == ["apt-get install -y --no-install-recommends " + " ".join(missing)]


def test_root_updates_once_then_installs_only_the_missing_packages_noninteractively(system):
    status, _, calls = system(["build", "test"], installed=BUILD[:3] + TEST[2:], uid=0)
    assert status == 0
    assert calls == ["DEBIAN_FRONTEND=noninteractive update",
                     "DEBIAN_FRONTEND=noninteractive install -y --no-install-recommends "
                     + " ".join(BUILD[3:] + TEST[:2])]


def test_root_with_nothing_missing_touches_no_package_list(system):
    assert system(["ci"], installed=BUILD + TEST + BENCH + FUZZ + PEERS + ["git"], uid=0) == (0, "", [])


def test_a_failed_install_fails_the_step(system):
    status, _, calls = system(["build"], installed=[], uid=0, install_status=100)
    assert status != 0 and len(calls) == 2


@pytest.mark.parametrize("groups", [[], ["docs"], ["build", "gpu"]])
def test_no_group_or_an_unknown_one_is_a_usage_fault(system, groups):
    status, err, calls = system(groups, installed=BUILD, uid=0)
    assert status == 2 and "groups: build test bench fuzz peers ci" in err and calls == []


@pytest.mark.parametrize("target, groups", [
    ("all", "build test"),
    ("run", "build test"),
    ("test", "build test"),
    ("test-python", "build test"),
    ("bench-build", "build bench"),
    ("fuzz", "build fuzz"),
])
def test_make_targets_check_their_packages_before_any_build_step(target, groups):
    done = subprocess.run(["make", "-n", "-C", str(ROOT), target], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    commands = [line for line in done.stdout.splitlines() if not line.startswith("make")]
    assert commands[0] == f"tools/deps {groups}"
    assert commands.count(commands[0]) == 1  # once per make, however many targets need it


def test_make_builds_every_program_the_readme_commands_use():
    done = subprocess.run(["make", "-n", "-C", str(ROOT), "all"], capture_output=True, text=True)
    build = [line for line in done.stdout.splitlines() if "--build build " in line]
    assert len(build) == 1
    targets = re.search(r"--target (.*)$", build[0]).group(1).split()
    assert set(targets) >= {"skipclass", "skipclass-gen"}


def test_ci_runs_the_same_step_for_everything_it_builds():
    lines = [line.strip() for line in (ROOT / ".ci" / "run").read_text().splitlines()]
    first_make = next(i for i, line in enumerate(lines) if line.startswith("make "))
    assert "tools/deps ci" in lines[:first_make]


def test_without_dpkg_it_says_so_and_lets_the_build_go_on(tmp_path):
    bin_dir = tmp_path / "bin"  # no dpkg-query and no apt-get on this PATH
    bin_dir.mkdir()
    (bin_dir / "id").write_text(STANDINS["id"])
    (bin_dir / "id").chmod(0o755)
    done = subprocess.run(["/bin/bash", str(DEPS), "build", "test"], capture_output=True, text=True,
                          env={"PATH": str(bin_dir), "FAKE_UID": "0"})
    assert done.returncode == 0
    assert "no dpkg-query" in done.stderr and "libcli11-dev" in done.stderr
