#!/usr/bin/python3
"""qtwebkit-page: runs a page script in QtWebKit, a real NPAPI engine, under Xvfb.

    qtwebkit-page.py [--timeout SECONDS] [--plugin FILE]... [--plugin-log FILE] page.js

The page gets the globals that quorin-page gives it, so that one page script runs in both:
embed(mimeType, params) (an <object> element of that type, its <param>s from params, the
plug-in started before embed answers), print, console.log/info/warn/error, done(),
exit(code), the engine's own timers, and simulator(command) when $QUORIN_SIMULATOR names a
device simulator's socket. The engine finds the plug-ins through QTWEBKIT_PLUGIN_PATH, in a
folder of the runner's own that holds the given files. The page's lines go to stdout and
stderr; everything else the process writes (the plug-ins' log) goes to --plugin-log FILE,
or to stderr.

Exit status as quorin-page's: 0 when the page ends (or exit's code), 1 on an uncaught script
error, 2 when the time limit (default 30 s) passes first; 3 when the engine cannot start.
"""
import argparse
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile

# The folders QtWebKit looks in before QTWEBKIT_PLUGIN_PATH: a module there of the same file
# name would be taken instead of the one under test.
ENGINE_PLUGIN_FOLDERS = [
    "/usr/lib/browser/plugins", "/usr/local/lib/mozilla/plugins", "/usr/lib/firefox/plugins",
    "/usr/lib64/browser-plugins", "/usr/lib/browser-plugins", "/usr/lib/mozilla/plugins",
    "/usr/local/netscape/plugins", "/opt/mozilla/plugins", "/opt/mozilla/lib/plugins",
    "/opt/netscape/plugins", "/opt/netscape/communicator/plugins", "/usr/lib/netscape/plugins",
    "/usr/lib64/netscape/plugins", "/usr/lib64/mozilla/plugins", "/usr/lib/nsbrowser/plugins",
    "/usr/lib64/nsbrowser/plugins",
]

PRELUDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "qtwebkit-prelude.js")
SIMULATOR_REPLY_LIMIT = 64 * 1024
SIMULATOR_SECONDS = 30


def parse_args():
    parser = argparse.ArgumentParser(prog="qtwebkit-page.py")
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--plugin", action="append", default=[])
    parser.add_argument("--plugin-log")
    parser.add_argument("page")
    args = parser.parse_args()
    if not 0 < args.timeout <= 86400:
        parser.error("--timeout must lie between 0 and 86400 seconds")
    return args


class Output:
    """The page's own stdout and stderr, kept apart from the plug-ins' log: fds 1 and 2 go
    to the log (the plug-ins print from any thread, and what they start inherits them)."""

    def __init__(self, log_path):
        sys.stdout.flush()
        sys.stderr.flush()
        self.out = os.fdopen(os.dup(1), "w", buffering=1)
        self.err = os.fdopen(os.dup(2), "w", buffering=1)
        log = os.open(log_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644) if log_path else os.dup(2)
        os.dup2(log, 1)
        os.dup2(log, 2)
        os.close(log)


class Xvfb:
    """A virtual X display of its own: Xvfb picks a free display number and tells it. It
    ends when stopped, or with its last client (-terminate), should the runner be killed."""

    def __init__(self, seconds=30):
        read_end, write_end = os.pipe()
        env = dict(os.environ)
        env.pop("LD_PRELOAD", None)  # the device test bed is the page's, not the display's
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-terminate", "-screen", "0", "800x600x24"],
            pass_fds=(write_end,), env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], seconds)
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                os.close(read_end)
                self.stop()
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def ask_simulator(path, command):
    """One exchange with the device simulator; answers ("ok", text), ("error", text), or
    ("type", text) for a command that cannot be sent."""
    if "\n" in command or "\r" in command:
        return "type", "a simulator command is one line"
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as link:
            link.settimeout(SIMULATOR_SECONDS)
            link.connect(path)
            link.sendall(command.encode() + b"\n")
            reply = b""
            while b"\n" not in reply and len(reply) <= SIMULATOR_REPLY_LIMIT:
                chunk = link.recv(4096)
                if not chunk:
                    break
                reply += chunk
    except OSError as e:
        return "error", "the simulator cannot be reached: " + str(e)
    line = reply.split(b"\n", 1)[0].decode(errors="replace")
    if line == "ok":
        return "ok", ""
    if line.startswith("ok "):
        return "ok", line[3:]
    if line.startswith("error "):
        return "error", line[6:]
    return "error", "the simulator answered nonsense: " + line


def run_page(args, output, plugin_dir):
    from PyQt5.QtCore import QObject, QTimer, QUrl, pyqtSlot
    from PyQt5.QtWebKit import QWebSettings
    from PyQt5.QtWebKitWidgets import QWebPage, QWebView
    from PyQt5.QtWidgets import QApplication

    simulator_path = os.environ.get("QUORIN_SIMULATOR", "")
    outcome = {"code": None, "failure": None}
    app = QApplication([sys.argv[0]])

    def finish(code):
        if outcome["code"] is None:
            outcome["code"] = code
            QTimer.singleShot(0, app.quit)

    class Runner(QObject):
        """What the prelude reaches as window.pageRunner."""

        @pyqtSlot(str)
        def out(self, line):
            output.out.write(line + "\n")

        @pyqtSlot(str)
        def err(self, line):
            output.err.write(line + "\n")

        @pyqtSlot(int)
        def finish(self, code):
            finish(code)

        @pyqtSlot(str)
        def fail(self, text):
            if outcome["code"] is None:
                outcome["failure"] = text
                finish(1)

        @pyqtSlot(result=bool)
        def hasSimulator(self):
            return bool(simulator_path)

        @pyqtSlot(str, result=str)
        def simulator(self, command):
            kind, text = ask_simulator(simulator_path, command)
            return kind + ":" + text

    class Page(QWebPage):
        def javaScriptConsoleMessage(self, message, line, source):
            # The prelude routes the page's console; what still arrives here is the engine's.
            output.err.write("engine: %s (%s:%d)\n" % (message, source, line))

    settings = QWebSettings.globalSettings()
    settings.setAttribute(QWebSettings.PluginsEnabled, True)
    settings.setAttribute(QWebSettings.JavascriptEnabled, True)
    runner = Runner()
    view = QWebView()
    page = Page(view)
    view.setPage(page)
    frame = page.mainFrame()
    frame.javaScriptWindowObjectCleared.connect(lambda: frame.addToJavaScriptWindowObject("pageRunner", runner))

    def time_out():
        output.err.write("qtwebkit-page: %s did not finish within %g s\n" % (args.page, args.timeout))
        finish(2)

    QTimer.singleShot(int(args.timeout * 1000), time_out)
    html = ('<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>'
            '<script src="%s"></script><script src="%s"></script></body></html>'
            % (QUrl.fromLocalFile(PRELUDE).toString(), QUrl.fromLocalFile(os.path.abspath(args.page)).toString()))
    view.resize(400, 300)
    view.show()
    frame.setHtml(html, QUrl.fromLocalFile(plugin_dir + "/"))
    app.exec_()
    if outcome["failure"] is not None:
        output.err.write("Uncaught %s\n" % outcome["failure"])
    # The page goes as a browser's tab goes: its plug-in instances are destroyed with it.
    view.deleteLater()
    QTimer.singleShot(0, app.quit)
    app.exec_()
    return outcome["code"]


def main():
    args = parse_args()
    work = tempfile.mkdtemp(prefix="qtwebkit-page.")
    xvfb = None
    try:
        plugin_dir = os.path.join(work, "plugins")
        os.mkdir(plugin_dir)
        for plugin in args.plugin:
            name = os.path.basename(plugin)
            for folder in ENGINE_PLUGIN_FOLDERS:
                if os.path.exists(os.path.join(folder, name)):
                    sys.stderr.write("qtwebkit-page: %s/%s would be loaded instead of %s\n" % (folder, name, plugin))
                    return 3
            os.symlink(os.path.abspath(plugin), os.path.join(plugin_dir, name))
        runtime = os.path.join(work, "runtime")
        os.mkdir(runtime, 0o700)
        # Nothing of the user's own: no plug-in folder in $HOME, no Qt state.
        os.environ.update(HOME=work, XDG_RUNTIME_DIR=runtime, QTWEBKIT_PLUGIN_PATH=plugin_dir,
                          MOZ_PLUGIN_PATH="", QT_QPA_PLATFORM="xcb")
        try:
            xvfb = Xvfb()
        except (OSError, RuntimeError) as e:
            sys.stderr.write("qtwebkit-page: no X display: %s\n" % e)
            return 3
        os.environ["DISPLAY"] = xvfb.display
        output = Output(args.plugin_log)
        code = run_page(args, output, plugin_dir)
        output.out.flush()
        output.err.flush()
        return code
    finally:
        if xvfb:
            xvfb.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    sys.exit(main())
