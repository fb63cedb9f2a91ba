#!/usr/bin/env python3
"""Runs qev the way a program would: starts it, reads its event lines as they come, shows
the progress, and tells how the run ended.

    examples/scan.py scan --device test:0 --out scans --progress
    examples/scan.py scan --device test:0 --out scans --mode gray --size a6 --quality 60
    examples/scan.py show --device test:0
    examples/scan.py simulate --out pages --pages 3

The arguments go to qev unchanged. The environment variable QEV names the qev to run
(default: qev on the PATH). TIMEOUT, when set, is how many seconds the run may take: `list`
then waits no longer than that for scanners, and `scan`, `show` and `simulate` are cancelled
with SIGTERM when it has passed. Ctrl-C at the terminal cancels a run too: it reaches qev as
well as this program, and qev stops the scanner. Either way the final line is still read and
shown. The exit status is qev's.
"""

import json
import math
import os
import signal
import subprocess
import sys
import threading


# What the user can do about a failure, by the error's code. A program decides by the code,
# never by the message: the message is for people and its wording may change. A code this
# table does not know (one added later) gets no advice.
ADVICE = {
    "usage": "check the arguments",
    "not_connected": "switch the scanner on or plug it in, then try again",
    "busy": "close the other program that uses the scanner, then try again",
    "access_denied": "ask for permission to use this scanner",
    "open_failed": "try again, or switch the scanner off and on",
    "no_flatbed": "scan from the feeder",
    "no_feeder": "scan from the flatbed (--source flatbed)",
    "settings_refused": "try again, or another source, resolution or size",
    "feeder_empty": "load paper into the feeder, then try again",
    "jammed": "clear the jam, then scan the sheets that are missing",
    "cover_open": "close the scanner's cover, then try again",
    "disconnected": "reconnect the scanner, then scan the sheets that are missing",
    "driver_stopped": "try again; if it happens again, the scanner's driver is at fault",
    "folder_unusable": "choose another folder",
    "disk_full": "free some disk space, then try again",
    "io_error": "try again",
    "draw_failed": "install a font (fonts-dejavu-core)",
    "write_failed": "choose another folder",
    "not_answering": "try again; if it happens again, switch the scanner off and on",
    "driver_missing": "install qev again, with its driver host qev-host",
}


def show(text):
    # Progress is for now: do not let it wait in a buffer when the output is a pipe.
    print(text, flush=True)


def describe_unit(event):
    """One line for a unit of `qev show`, as a scan dialog would offer it."""
    text = f"{event['unit']}: {event['width_mm']} x {event['height_mm']} mm"
    if "dpi" in event:
        # A list: offer exactly these.
        text += ", " + ", ".join(str(dpi) for dpi in event["dpi"]) + " dpi"
    elif "dpi_min" in event:
        # A range: any value from the lowest to the highest, or only those in its steps.
        text += f", {event['dpi_min']} to {event['dpi_max']} dpi"
        if "dpi_step" in event:
            text += f" in steps of {event['dpi_step']}"
    text += ", both sides" if event["duplex"] else ", one side"
    # --mode takes color, gray and bw everywhere; these the scanner makes itself.
    if event.get("modes"):
        text += ", its own modes " + " ".join(event["modes"])
    # The paper names of --size that fit whole; any WxH+X+Y in millimetres is taken too.
    if event.get("sizes"):
        text += ", sizes " + " ".join(event["sizes"])
    return text


def shorter_wait(args, timeout):
    """The arguments of `list` with a --wait of no more than `timeout` seconds. A listing
    has no cancel: SIGTERM would end it with no final line, so it is given less time."""
    wait = 4.0  # qev's default
    rest = []
    i = 0
    while i < len(args):
        if args[i] == "--wait":
            try:
                given = float(args[i + 1]) if i + 1 < len(args) else wait
            except ValueError:
                given = wait  # qev takes the default for a wait it cannot read
            wait = given if math.isfinite(given) else wait
            i += 2
            continue
        rest.append(args[i])
        i += 1
    return rest + ["--wait", f"{min(wait, timeout):g}"]


def main(argv):
    qev = os.environ.get("QEV", "qev")
    try:
        timeout = float(os.environ["TIMEOUT"]) if "TIMEOUT" in os.environ else None
    except ValueError:
        print("TIMEOUT must be a number of seconds")
        return 2
    args = argv[1:]
    if timeout is not None and args[:1] == ["list"]:
        args = shorter_wait(args, timeout)

    # Ctrl-C at a terminal sends SIGINT to every process of the job in the foreground, qev
    # included: qev then cancels the run and writes its final line. Python would end this
    # program with a traceback instead; it is told to let the signal pass, and reading goes
    # on to qev's final line. (qev starts with the default action again.)
    signal.signal(signal.SIGINT, lambda *_: None)

    # Started with the stop signals blocked, qev takes in a stop that comes at any moment,
    # even before it has started; they are unblocked here again at once.
    stops = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}
    held = signal.pthread_sigmask(signal.SIG_BLOCK, stops)
    try:
        # A list of arguments and no shell: folder names need no quoting.
        process = subprocess.Popen([qev, *args], stdout=subprocess.PIPE)
    except OSError as e:
        print(f"cannot run {qev}: {e.strerror}; set QEV to the qev binary")
        return 127
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)

    # qev ends every run by itself, within limits of its own; a caller that wants a shorter
    # one shortens the wait of `list` (above), and cancels any other run when its time is up.
    # qev then stops the scanner and still writes its final line (within 3 seconds), so
    # reading goes on to the end as ever.
    timed_out = threading.Event()

    def cancel():
        timed_out.set()
        process.send_signal(signal.SIGTERM)  # nothing happens if qev has ended already

    cancels = timeout is not None and args[:1] != ["list"]
    timer = threading.Timer(timeout, cancel) if cancels else None
    if timer:
        timer.daemon = True
        timer.start()

    final = None
    with process:
        # One JSON object per line, each written the moment it happens: handle every line as
        # it arrives instead of waiting for the end.
        for line in process.stdout:
            event = json.loads(line)
            kind = event["event"]  # members are found by name; their order varies
            if kind == "device":
                units = " and ".join(u for u in ("feeder", "flatbed") if event[u])
                show(f"scanner {event['id']!r}: {event['name']}"
                     f" ({event['transport'] or 'unknown'}; {units or 'no units'})")
            elif kind == "unit":
                show(describe_unit(event))
            elif kind == "opened":
                show(f"scanning with {event['name']}")
            elif kind == "progress":
                # A share of the page where its height is known, else the lines read so far.
                if "percent" in event:
                    show(f"page {event['n']}: {event['percent']}%")
                else:
                    show(f"page {event['n']}: {event['lines']} lines")
            elif kind == "page":
                # The page is complete at this path now: take it from here, at once. Members a
                # caller does not know are skipped; those it knows are looked up by name.
                facts = []
                if "width" in event and "height" in event:
                    facts.append(f"{event['width']}x{event['height']}")
                if "dpi" in event:
                    facts.append(f"{event['dpi']} dpi")
                if "sheet" in event:
                    # A duplex feeder gives each sheet's front, then its back.
                    facts.append(f"sheet {event['sheet']} {event.get('side', '')}".rstrip())
                if event.get("blank"):
                    # A program that drops blank backs would skip this page.
                    facts.append("blank")
                more = f" ({', '.join(facts)})" if facts else ""
                show(f"page {event['n']}: {event['file']}{more}")
            elif kind in ("done", "error"):
                final = event  # always the last line
            # Any other kind is skipped: a reader ignores what it does not know.
    status = process.returncode
    if timer:
        timer.cancel()

    if final is None:
        # No final line: a signal ended qev (status -N for signal N).
        print("qev ended without a final event")
    elif final["event"] == "done":
        pages = final.get("pages")  # list's done has none
        print("done" if pages is None else f"done: {pages} page{'' if pages == 1 else 's'}")
    elif final["code"] == "cancelled":
        # The caller stopped it (SIGINT, SIGTERM, or the timeout above): nothing went wrong.
        print(f"cancelled after {timeout:g} s" if timed_out.is_set() else "cancelled")
    else:
        # Written for people: show it as it is.
        print(f"failed: {final['message']}")
        advice = ADVICE.get(final["code"])
        if advice:
            print(f"what to do: {advice}")
    print(f"exit status {status}")
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
