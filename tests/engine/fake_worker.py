#!/usr/bin/env python3
"""A scriptable stand-in for the recognition engine worker, for tests.

It is started as the engine's "interpreter" with a scenario file (JSON) as
its one argument (the engine's "worker.py"), reads one JSON request per line
on standard input and answers on standard output as the scenario says. Only
the standard library is used.

Scenario keys (all optional):
  "banner":      [LINE, ...]   written to standard output at start
  "stderr":      "text"        written to standard error at start
  "start_delay_ms": N          sleep before reading the first request
  "exit_at_start": CODE        exit at once (after banner and stderr)
  "request_log": "/path"       every request line is appended as received
  "pid_file":    "/path"       our pid is appended, one line per start
  "ping":        ACTION        default reply {"rapidocr": true, "cv2": true}
  "paths":       {"<request path or its file name>": ACTION}
  "default":     ACTION        for analyze requests not in "paths";
                               default reply {"ok": true, "subjects": []}
  "sequence":    [ACTION|null, ...]  the n-th request of this process
                               (0-based, ping included) takes sequence[n]
                               when that is present and not null

ACTION keys (all optional; the first that applies wins: sequence, then
ping/paths, then default):
  "once": "/marker"    the action applies only while the marker file is
                       absent, and creates it; otherwise the next rule
                       (paths -> default) is used
  "touch": "/path"     created when the request arrives
  "wait_for": "/path"  the answer waits until this file exists (a latch)
  "delay_ms": N        sleep before answering
  "helper_pid_file": "/path"  start a sleeping helper process (same process
                       group) and write its pid there
  "before": [LINE, ...]  lines written before the answer
  "reply": JSON        written compact with a line feed; an object reply gets
                       the request's "id" unless it has one or "echo_id" is false
  "echo_id": bool      default true
  "raw": "text"        written as given (UTF-8) instead of "reply", no line feed added
  "raw_hex": "hex"     bytes written as given instead of "reply"
  "silent": true       write no answer
  "exit": CODE         exit after answering (no answer unless one is given)
An action with none of reply/raw/raw_hex/silent/exit answers with the
default reply of the request's kind.

LINE: a string (a line feed is appended) or {"hex": "..."} (bytes as given).
"""

import json
import os
import subprocess
import sys
import time


def load_scenario(path):
    with open(path, "rb") as f:
        data = f.read()
    if not data.strip():
        return {}
    return json.loads(data.decode("utf-8"))


def write_line_item(out, item):
    if isinstance(item, dict) and "hex" in item:
        out.write(bytes.fromhex(item["hex"]))
    else:
        out.write(str(item).encode("utf-8") + b"\n")


def touch(path):
    with open(path, "ab"):
        pass


DEFAULT_PING = {"rapidocr": True, "cv2": True}
DEFAULT_ANALYZE = {"ok": True, "subjects": []}


def choose_action(scenario, request, index):
    cmd = request.get("cmd") if isinstance(request, dict) else None
    candidates = []
    seq = scenario.get("sequence")
    if isinstance(seq, list) and index < len(seq) and seq[index] is not None:
        candidates.append(seq[index])
    if cmd == "ping":
        if "ping" in scenario:
            candidates.append(scenario["ping"])
    else:
        paths = scenario.get("paths", {})
        path = request.get("path") if isinstance(request, dict) else None
        if isinstance(path, str):
            if path in paths:
                candidates.append(paths[path])
            else:
                name = os.path.basename(path)
                if name in paths:
                    candidates.append(paths[name])
        if "default" in scenario:
            candidates.append(scenario["default"])
    for action in candidates:
        marker = action.get("once")
        if marker:
            if os.path.exists(marker):
                continue
            touch(marker)
        return action
    return {}


def answer(out, scenario, request, index):
    action = choose_action(scenario, request, index)
    cmd = request.get("cmd") if isinstance(request, dict) else None
    if "touch" in action:
        touch(action["touch"])
    if "wait_for" in action:
        while not os.path.exists(action["wait_for"]):
            time.sleep(0.002)
    if action.get("delay_ms"):
        time.sleep(action["delay_ms"] / 1000.0)
    if "helper_pid_file" in action:
        helper = subprocess.Popen(["sleep", "300"], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL)
        with open(action["helper_pid_file"], "w") as f:
            f.write(str(helper.pid))
    for item in action.get("before", []):
        write_line_item(out, item)

    explicit = any(k in action for k in ("reply", "raw", "raw_hex", "silent", "exit"))
    if "raw" in action:
        out.write(action["raw"].encode("utf-8"))
    elif "raw_hex" in action:
        out.write(bytes.fromhex(action["raw_hex"]))
    elif action.get("silent"):
        pass
    elif "reply" in action or not explicit:
        if "reply" in action:
            reply = action["reply"]
        else:
            reply = dict(DEFAULT_PING if cmd == "ping" else DEFAULT_ANALYZE)
        if (isinstance(reply, dict) and action.get("echo_id", True) and "id" not in reply
                and isinstance(request, dict) and "id" in request):
            reply = dict(reply)
            reply["id"] = request["id"]
        out.write(json.dumps(reply, separators=(",", ":"), ensure_ascii=False).encode("utf-8") + b"\n")
    out.flush()
    if "exit" in action:
        os._exit(int(action["exit"]))


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: fake_worker.py SCENARIO\n")
        return 2
    scenario = load_scenario(sys.argv[1])
    out = sys.stdout.buffer
    if "pid_file" in scenario:
        with open(scenario["pid_file"], "a") as f:
            f.write("%d\n" % os.getpid())
    for item in scenario.get("banner", []):
        write_line_item(out, item)
    out.flush()
    if "stderr" in scenario:
        sys.stderr.write(scenario["stderr"])
        sys.stderr.flush()
    if "exit_at_start" in scenario:
        os._exit(int(scenario["exit_at_start"]))
    if scenario.get("start_delay_ms"):
        time.sleep(scenario["start_delay_ms"] / 1000.0)

    log_path = scenario.get("request_log")
    index = 0
    stdin = sys.stdin.buffer
    while True:
        line = stdin.readline()
        if not line:
            return 0
        if log_path:
            with open(log_path, "ab") as f:
                f.write(line)
        try:
            request = json.loads(line.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            request = None
        answer(out, scenario, request, index)
        index += 1


if __name__ == "__main__":
    sys.exit(main())
