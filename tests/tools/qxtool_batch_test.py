#!/usr/bin/env python3
"""qxtool run over many files, as docs/batch.md shows it: under GNU parallel,
as the standard-input-to-standard-output stage of a pipe, as the pods of an
Indexed Job, and as many processes writing into one folder at once.

  qxtool_batch_test.py --qxtool PATH --source DIR --case NAME

Exit 0 passed, 1 failed, 77 skipped (a tool the case needs is missing; the
message says which). QX_BATCH_CMD names the subcommand the GNU parallel run
gives `IN OUT` (convert by default; any subcommand that makes OUT.png from
IN the same way fits); QX_BATCH_OUT_CMD the one whose --out-dir form the
concurrent and killed cases run (convert by default). The inputs carry no
objects, so a render of one shows its pixels alone, as a conversion does."""

import argparse
import http.server
import json
import os
import pty
import select
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading

from PIL import Image

SKIP = 77
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def make_images(folder, count):
    """count small TIFFs of distinct sizes and colours, no two alike, and what
    each one's pixels are."""
    names = []
    for i in range(1, count + 1):
        im = Image.new("RGB", (7 + i, 5 + i % 4), (i * 11 % 256, 255 - i * 7, (i * 53) % 256))
        im.putpixel((i % 7, 1), (255, 0, i))
        name = "f%d.tif" % i
        im.save(os.path.join(folder, name))
        names.append(name)
    return names


def same_pixels(tif, png):
    try:
        with Image.open(png) as o:
            o.load()
            out = o.convert("RGB")
    except Exception as e:  # a partial or missing file
        return "%s: %s" % (png, e)
    with Image.open(tif) as i:
        src = i.convert("RGB")
    if out.size != src.size:
        return "%s: size %s, input %s" % (png, out.size, src.size)
    if list(out.getdata()) != list(src.getdata()):
        return "%s: pixels differ from %s" % (png, tif)
    return None


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=600, **kw)


def case_parallel(qxtool, source, work):
    """parallel -j2 qxtool CMD {} {.}.png ::: f1.tif ... f20.tif"""
    if not shutil.which("parallel"):
        print("SKIP: GNU parallel is not installed (Debian package parallel)")
        return SKIP
    cmd = os.environ.get("QX_BATCH_CMD", "convert")
    names = make_images(work, 20)
    r = run(["parallel", "--will-cite", "-j2", qxtool, cmd, "{}", "{.}.png", ":::"] + names, cwd=work)
    check(r.returncode == 0, "parallel run exit %d: %s" % (r.returncode, r.stderr))
    for n in names:
        why = same_pixels(os.path.join(work, n), os.path.join(work, n[:-4] + ".png"))
        check(why is None, why)
    left = sorted(set(os.listdir(work)) - set(names) - {n[:-4] + ".png" for n in names})
    check(not left, "files left beside the outputs: %s" % left)
    return 0


def json_lines(text):
    rows = []
    for line in text.splitlines():
        try:
            rows.append(json.loads(line))
        except ValueError:
            check(False, "not a JSON line: %r" % line)
    return rows


def case_pipe(qxtool, source, work):
    """The stage a Spark rdd.pipe(...) runs: file names in on standard input,
    one JSON line a file out on standard output; a failed file is a line of
    its own and the others go on."""
    make_images(work, 3)
    dxf = os.path.join(work, "cross.dxf")
    with open(dxf, "w") as f:
        f.write("0\nSECTION\n2\nENTITIES\n"
                "0\nLINE\n8\n0\n10\n0\n20\n0\n11\n8\n21\n6\n"
                "0\nLINE\n8\n0\n10\n0\n20\n6\n11\n8\n21\n0\n"
                "0\nENDSEC\n0\nEOF\n")
    r = run([qxtool, "import-dxf", "f1.tif", "cross.dxf", "marked.tif"], cwd=work)
    if r.returncode != 0:
        check(False, "import-dxf: " + r.stderr)
        return 0
    # The exact command docs/batch.md gives the pipe, fed by a here-doc.
    script = ('qxtool objects --json - <<\'EOF\'\n'
              'marked.tif\nf2.tif\nmissing.tif\n\nf3.tif\nEOF\n')
    env = dict(os.environ, PATH=os.path.dirname(qxtool) + os.pathsep + os.environ["PATH"])
    r = run(["sh", "-c", script], cwd=work, env=env)
    check(r.returncode == 1, "one missing file makes the stage exit 1, not %d" % r.returncode)
    rows = json_lines(r.stdout)
    check([row.get("file") for row in rows] == ["marked.tif", "f2.tif", "missing.tif", "f3.tif"],
          "one line a file, in order: %s" % r.stdout)
    if len(rows) == 4:
        check([o["kind"] for o in rows[0].get("objects", [])] == ["line", "line"],
              "the marked file's two lines: %s" % rows[0])
        check(rows[1].get("objects") == [] and rows[3].get("objects") == [], "unmarked files: no objects")
        check("error" in rows[2] and "objects" not in rows[2], "the missing file is an error line: %s" % rows[2])
        check("does not exist" in rows[2].get("error", ""), "with its reason: %s" % rows[2])
    check(r.stderr.strip() == "qxtool: cannot read missing.tif: the file does not exist",
          "standard error names the failure alone (no bar off a terminal): %r" % r.stderr)

    # As the two Spark APIs start it: PySpark splits the command string as a
    # shell would and ignores the exit code; Scala fails the task on a
    # non-zero one, hence the wrapper that takes 1 (files failed, each a
    # line) as success and still fails on 2 (a usage mistake).
    elements = "marked.tif\nmissing.tif\n"
    r = run(shlex.split("qxtool objects --json -"), cwd=work, env=env, input=elements)
    check([row.get("file") for row in json_lines(r.stdout)] == ["marked.tif", "missing.tif"],
          "PySpark form: " + r.stdout)
    scala = ["sh", "-c", "qxtool objects --json -; test $? -le 1"]
    r = run(scala, cwd=work, env=env, input=elements)
    check(r.returncode == 0 and len(json_lines(r.stdout)) == 2, "Scala form: %d %s" % (r.returncode, r.stdout))
    r = run(scala[:2] + [scala[2].replace("--json", "--jsn")], cwd=work, env=env, input=elements)
    check(r.returncode != 0, "Scala form still fails on a usage mistake")

    # The same stage for outputs: names in, {"file", "output"} lines out.
    r = run([qxtool, "convert", "--out-dir", "png", "--to", "png", "--json", "-"], cwd=work,
            input="f1.tif\nf2.tif\n")
    check(r.returncode == 0, "convert stage: " + r.stderr)
    check(json_lines(r.stdout) == [{"file": "f1.tif", "output": "png/f1.png"},
                                   {"file": "f2.tif", "output": "png/f2.png"}], "convert stage lines: " + r.stdout)
    for n in ("f1", "f2"):
        why = same_pixels(os.path.join(work, n + ".tif"), os.path.join(work, "png", n + ".png"))
        check(why is None, why)

    # Each listing subcommand over the same list: one line a file naming it,
    # in order, the failure among them.
    for args, want in [
        (["pages", "f1.tif", "missing.tif", "f2.tif"], "f1.tif: 1\nf2.tif: 1\n"),
        (["pages", "f1.tif"], "1\n"),  # one file alone: its count alone, as ever
        (["pages", "--json", "f1.tif", "missing.tif"],
         '{"file": "f1.tif", "pages": 1}\n'
         '{"file": "missing.tif", "error": "no such file or directory", '
         '"message": "cannot read missing.tif: no such file or directory"}\n'),
    ]:
        r = run([qxtool] + args, cwd=work)
        check(r.stdout == want, "%s: %r" % (args, r.stdout))
        check(r.returncode == (1 if "missing.tif" in args else 0), "%s: exit %d" % (args, r.returncode))
    r = run([qxtool, "info", "--json", "-"], cwd=work, input="f1.tif\nmissing.tif\nmarked.tif\n")
    rows = json_lines(r.stdout)
    check([row.get("file") for row in rows] == ["f1.tif", "missing.tif", "marked.tif"] and "error" in rows[1]
          and rows[2].get("pages", [{}])[0].get("width") == 8, "info lines: " + r.stdout)

    # A stage streams: the line of the first file comes out while the next
    # name has not been sent yet.
    p = subprocess.Popen([qxtool, "objects", "--json", "-"], cwd=work, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    p.stdin.write(b"marked.tif\n")
    p.stdin.flush()
    ready, _, _ = select.select([p.stdout], [], [], 60)
    first = p.stdout.readline() if ready else b""
    p.stdin.write(b"f2.tif\n")
    p.stdin.close()
    rest = p.stdout.read()
    p.wait(timeout=60)
    check(first.startswith(b'{"file": "marked.tif"'), "the first answer before the list ended: %r" % first)
    check(rest.startswith(b'{"file": "f2.tif"') and p.returncode == 0, "then the next: %r" % rest)

    # An empty list (an empty partition) is no work and no failure.
    r = run([qxtool, "info", "--json", "-"], cwd=work, input="")
    check(r.returncode == 0 and r.stdout == "", "empty list: %d %r" % (r.returncode, r.stdout))
    return 0


def case_refusals(qxtool, source, work):
    """Outputs that would meet are refused before anything is written; usage
    mistakes exit 2."""
    make_images(work, 2)
    shutil.copy(os.path.join(work, "f1.tif"), os.path.join(work, "f2.TIFF"))
    os.mkdir(os.path.join(work, "sub"))
    shutil.copy(os.path.join(work, "f1.tif"), os.path.join(work, "sub", "f1.tif"))
    cases = [
        (["convert", "--out-dir", "out", "--to", "png", "f1.tif", "sub/f1.tif"], "would both be written to out/f1.png"),
        (["convert", "--out-dir", "out", "--to", "png", "f2.tif", "f2.TIFF"], "would both be written"),
        (["convert", "--out-dir", "out", "--to", "tif", "f1.tif", "./f1.tif"], "would both be written"),
        (["convert", "--out-dir", "out", "f2.tif", "f1.tif", "f2.TIFF"], None),  # kept extensions differ: allowed
        (["convert", "--out-dir", "out", "--to", "gif", "f1.tif"], "--to needs png, tif or jpg"),
        (["convert", "--to", "png", "f1.tif", "x.png"], "--to goes with --out-dir"),
        (["convert", "--out-dir", "out", "--to", "png", "--bits", "4", "f1.tif", "f2.tif"], "set a TIFF's layout"),
        (["info", "--out-dir", "out", "f1.tif"], "--out-dir belongs to convert"),
        (["info", "f1.tif", "-"], "must be the only input"),
        (["convert", "--out-dir", "out"], "takes inputs"),
    ]
    for args, err in cases:
        shutil.rmtree(os.path.join(work, "out"), ignore_errors=True)
        r = run([qxtool] + args, cwd=work)
        if err is None:
            check(r.returncode == 0, "%s: %s" % (args, r.stderr))
            check(sorted(os.listdir(os.path.join(work, "out"))) == ["f1.tif", "f2.tif", "f2.tiff"],
                  "%s: outputs %s" % (args, os.listdir(os.path.join(work, "out"))))
            continue
        check(r.returncode == 2, "%s: exit %d" % (args, r.returncode))
        check(err in r.stderr, "%s: %r" % (args, r.stderr))
        check(not os.path.exists(os.path.join(work, "out")), "%s: nothing made" % args)
    return 0


def case_concurrent(qxtool, source, work):
    """Many processes converting into one folder at once: a reader never sees
    a partial output, no temporary is left, and an input that fails leaves
    no output at all. QX_BATCH_OUT_CMD names the subcommand whose --out-dir
    form is run (convert by default)."""
    cmd = os.environ.get("QX_BATCH_OUT_CMD", "convert")
    names = make_images(work, 20)
    with open(os.path.join(work, "broken.tif"), "wb") as f:
        f.write(b"II*\x00\x08\x00\x00\x00\x05\x00")  # a directory that stops short
    inputs = names + ["broken.tif"]
    out = os.path.join(work, "out")
    os.mkdir(out)
    # An output name already taken by a folder: that write fails and must
    # leave nothing of its own behind.
    os.mkdir(os.path.join(out, "f7.png"))
    expected = {n[:-4] + ".png" for n in names}
    stop = threading.Event()
    seen_bad = []

    def watch():
        checked = 0
        while not stop.is_set():
            for n in os.listdir(out):
                if n.endswith(".png") and n != "f7.png":
                    tif = os.path.join(work, n[:-4] + ".tif")
                    why = same_pixels(tif, os.path.join(out, n)) if os.path.exists(tif) else "unexpected " + n
                    if why:
                        seen_bad.append(why)
                    checked += 1
        watch.checked = checked

    watcher = threading.Thread(target=watch)
    watcher.start()
    procs = []
    for k in range(8):
        # each process takes the files in its own order, so they overtake
        # one another on the same names
        order = inputs[k % len(inputs):] + inputs[:k % len(inputs)]
        procs.append(subprocess.Popen([qxtool, cmd, "--out-dir", out, "--to", "png"] + order, cwd=work,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
    results = [(p.wait(timeout=600), p.stderr.read()) for p in procs]
    stop.set()
    watcher.join()
    check(not seen_bad, "a reader saw a partial output: %s" % seen_bad[:3])
    check(getattr(watch, "checked", 0) > 0, "the reader saw outputs while they were written")
    for code, err in results:
        check(code == 1, "a run with a failed input exits 1, not %d" % code)
        check("qxtool: cannot read broken.tif: " in err, "names the broken input: %r" % err)
        check("qxtool: cannot write " + os.path.join(out, "f7.png") + ": " in err,
              "names the output it could not write: %r" % err)
        check(err.count("\n") == 2, "the other inputs succeeded: %r" % err)
    left = set(os.listdir(out))
    check(left == expected, "the folder holds the outputs and nothing else: %s" % sorted(left ^ expected))
    check(os.listdir(os.path.join(out, "f7.png")) == [], "nothing written into the folder in the way")
    for n in names:
        if n != "f7.tif":
            why = same_pixels(os.path.join(work, n), os.path.join(out, n[:-4] + ".png"))
            check(why is None, why)
    return 0


def case_killed(qxtool, source, work):
    """Processes stopped half way, as a Job's evicted pod (TERM), a Ctrl-C
    (INT) or the kernel (KILL) stops them, while writing into one folder:
    what is left is whole outputs only, never a part or a temporary.
    QX_BATCH_OUT_CMD names the subcommand whose --out-dir form is run
    (convert by default)."""
    import random
    import signal
    import time
    cmd = os.environ.get("QX_BATCH_OUT_CMD", "convert")
    names = []
    for i in range(3):
        # large enough that a write takes a while
        im = Image.effect_noise((1800, 1500), 40 + i).convert("RGB")
        name = "big%d.tif" % i
        im.save(os.path.join(work, name))
        names.append(name)
    out = os.path.join(work, "out")
    rng = random.Random(7)
    stopped = 0
    for round_ in range(9):
        sig = (signal.SIGTERM, signal.SIGINT, signal.SIGKILL)[round_ % 3]
        p = subprocess.Popen([qxtool, cmd, "--out-dir", out, "--to", "png"] + names, cwd=work,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0.2, 2.5))
        if p.poll() is None:
            p.send_signal(sig)
            stopped += 1
        p.wait(timeout=600)
        left = os.listdir(out) if os.path.isdir(out) else []
        stray = [n for n in left if n not in {n2[:-4] + ".png" for n2 in names}]
        check(not stray, "after %s: left behind %s" % (sig.name, stray))
        for n in left:
            if n in stray:
                continue
            why = same_pixels(os.path.join(work, n[:-4] + ".tif"), os.path.join(out, n))
            check(why is None, "after %s: %s" % (sig.name, why))
    check(stopped >= 3, "processes were stopped while they worked (%d of 9)" % stopped)
    return 0


def case_progress(qxtool, source, work):
    """A bar on a terminal, nothing on a pipe."""
    names = make_images(work, 12)
    master, slave = pty.openpty()
    p = subprocess.Popen([qxtool, "info"] + names, cwd=work, stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    seen = b""
    while True:
        ready, _, _ = select.select([master], [], [], 10)
        if not ready:
            break
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal closed with the program
            break
        if not chunk:
            break
        seen += chunk
    p.wait(timeout=60)
    os.close(master)
    text = seen.decode("utf-8", "replace")
    check(p.returncode == 0, "info over a terminal: exit %d" % p.returncode)
    check("/12 files" in text and "\r[" in text, "a bar counting the files: %r" % text[:200])
    check(text.endswith("\r\x1b[K"), "the bar is taken off at the end: %r" % text[-40:])
    r = run([qxtool, "info"] + names, cwd=work)
    check(r.returncode == 0 and r.stderr == "", "nothing on a pipe: %r" % r.stderr)
    return 0


class Discovery(http.server.BaseHTTPRequestHandler):
    """The discovery documents a server answers, for batch/v1 Jobs only: what
    kubectl needs to map the manifest's kind to a resource. Nothing else:
    no OpenAPI document (so schema validation stays off), no object store."""
    DOCS = {
        "/version": {"major": "1", "minor": "20", "gitVersion": "v1.20.0"},
        "/api": {"kind": "APIVersions", "versions": ["v1"],
                 "serverAddressByClientCIDRs": [{"clientCIDR": "0.0.0.0/0", "serverAddress": "127.0.0.1"}]},
        "/api/v1": {"kind": "APIResourceList", "groupVersion": "v1", "resources": []},
        "/apis": {"kind": "APIGroupList", "apiVersion": "v1",
                  "groups": [{"name": "batch", "versions": [{"groupVersion": "batch/v1", "version": "v1"}],
                              "preferredVersion": {"groupVersion": "batch/v1", "version": "v1"}}]},
        "/apis/batch/v1": {"kind": "APIResourceList", "apiVersion": "v1", "groupVersion": "batch/v1",
                           "resources": [{"name": "jobs", "singularName": "job", "namespaced": True, "kind": "Job",
                                          "verbs": ["create", "delete", "get", "list", "patch", "update", "watch"]}]},
    }
    requests = []

    def answer(self):
        Discovery.requests.append((self.command, self.path))
        doc = self.DOCS.get(self.path.split("?")[0])
        if self.command != "GET" or doc is None:
            self.send_response(404)
            self.end_headers()
            return
        body = json.dumps(doc).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = do_POST = do_PUT = do_PATCH = answer

    def log_message(self, *args):
        pass


def case_kubectl(qxtool, source, work):
    """The Job manifest through `kubectl create --dry-run=client`, then its
    pods' script run here, one index at a time."""
    kubectl = shutil.which("kubectl")
    if not kubectl:
        print("SKIP: kubectl is not installed (Debian package kubernetes-client)")
        return SKIP
    version = run([kubectl, "version", "--client"])
    print("kubectl:", kubectl, (version.stdout or version.stderr).splitlines()[0] if (version.stdout or version.stderr) else "")
    manifest = os.path.join(source, "docs", "batch-job.yaml")
    server = http.server.HTTPServer(("127.0.0.1", 0), Discovery)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    env = {k: v for k, v in os.environ.items() if not k.startswith("KUBE")}
    env["HOME"] = work  # no kubeconfig, no discovery cache from elsewhere
    try:
        r = run([kubectl, "--server", "http://127.0.0.1:%d" % server.server_address[1], "create", "--dry-run=client",
                 "--validate=false", "-o", "json", "-f", manifest], env=env)
    finally:
        server.shutdown()
    check(r.returncode == 0, "kubectl create --dry-run=client: %s" % r.stderr)
    if r.returncode != 0:
        return 0
    check(all(m == "GET" for m, _ in Discovery.requests), "a dry run sends nothing: %s" % Discovery.requests)
    job = json.loads(r.stdout)
    spec = job.get("spec", {})
    pod = spec.get("template", {}).get("spec", {})
    containers = pod.get("containers", [])
    check(job.get("apiVersion") == "batch/v1" and job.get("kind") == "Job", "a batch/v1 Job")
    check(spec.get("completionMode") == "Indexed", "an Indexed Job")
    check(isinstance(spec.get("completions"), int) and spec["completions"] > 0, "completions")
    check(pod.get("restartPolicy") in ("Never", "OnFailure"), "a Job's pods do not restart Always")
    check(len(containers) == 1, "one container")
    if failures or len(containers) != 1:
        return 0
    c = containers[0]
    env_of = {e["name"]: e.get("value") for e in c.get("env", [])}
    check(env_of.get("SLICES") == str(spec["completions"]), "SLICES equals completions")
    mounts = {m["mountPath"]: m["name"] for m in c.get("volumeMounts", [])}
    volumes = {v["name"] for v in pod.get("volumes", [])}
    check(all(n in volumes for n in mounts.values()), "every mount has its volume")
    for key in ("LIST", "OUT"):
        check(any(env_of.get(key, "").startswith(m + "/") for m in mounts), key + " lies on a mounted volume")

    # The pods' own command, run here with the index each pod would get and
    # the folders moved to this test's: every file lands once, and a pod
    # with a bad file fails.
    names = make_images(work, 10)
    with open(os.path.join(work, "list.txt"), "w") as f:
        f.write("\n".join(names[:7] + ["missing.tif"] + names[7:]) + "\n")
    bin_dir = os.path.join(work, "bin")
    os.mkdir(bin_dir)
    os.symlink(qxtool, os.path.join(bin_dir, "qxtool"))
    seen = []
    failed = []
    for index in range(spec["completions"]):
        pod_env = dict(os.environ, JOB_COMPLETION_INDEX=str(index), SLICES=env_of["SLICES"],
                       LIST=os.path.join(work, "list.txt"), OUT=os.path.join(work, "png"),
                       PATH=bin_dir + os.pathsep + os.environ["PATH"])
        r = run(c["command"], cwd=work, env=pod_env)
        rows = json_lines(r.stdout)
        seen += [row["file"] for row in rows if "output" in row]
        if r.returncode != 0:
            failed.append((index, [row["file"] for row in rows if "error" in row]))
    check(sorted(seen) == sorted(names), "every file converted once: %s" % sorted(seen))
    check(len(failed) == 1 and failed[0][1] == ["missing.tif"], "the pod with the missing file fails: %s" % failed)
    for n in names:
        why = same_pixels(os.path.join(work, n), os.path.join(work, "png", n[:-4] + ".png"))
        check(why is None, why)
    # A list that cannot be read fails the pod rather than passing as empty.
    pod_env["LIST"] = os.path.join(work, "no-list.txt")
    r = run(c["command"], cwd=work, env=pod_env)
    check(r.returncode != 0, "a pod without its list fails")
    return 0


CASES = {"parallel": case_parallel, "pipe": case_pipe, "refusals": case_refusals, "concurrent": case_concurrent, "killed": case_killed,
         "progress": case_progress, "kubectl": case_kubectl}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qxtool", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--case", required=True, choices=sorted(CASES))
    a = ap.parse_args()
    qxtool = os.path.abspath(a.qxtool)
    with tempfile.TemporaryDirectory(prefix="qxtool_batch_") as work:
        code = CASES[a.case](qxtool, os.path.abspath(a.source), work)
    if code == SKIP:
        return SKIP
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
