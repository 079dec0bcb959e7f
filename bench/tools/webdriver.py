"""WebKit's WebDriver under an X server of its own (Xvfb), for timing the real window:
the driver starts the app with the arguments a session asks for, in a home folder of its
own (the app's XDG folders), so nothing of the user's is read or written. Every request
has its own time limit; the driver listens on 127.0.0.1 only."""
import json, os, random, shutil, socket, subprocess, tempfile, time, urllib.error, urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Session:
    """One session: the app the driver started for it, and scripts run in its page."""

    def __init__(self, driver, session_id):
        self.driver, self.base = driver, f"/session/{session_id}"

    def run(self, script, *args, timeout=90):
        return self.driver.request("POST", f"{self.base}/execute/sync", {"script": script, "args": list(args)},
                                   timeout)["value"]

    def run_async(self, script, *args, timeout=90):
        return self.driver.request("POST", f"{self.base}/execute/async", {"script": script, "args": list(args)},
                                   timeout)["value"]

    def get(self, what, timeout=90):
        return self.driver.request("GET", f"{self.base}{what}", None, timeout)["value"]

    def post(self, what, body, timeout=90):
        return self.driver.request("POST", f"{self.base}{what}", body, timeout)["value"]

    # Ends the session: the driver closes the app's window, and the app ends.
    def close(self, timeout=30):
        self.driver.request("DELETE", self.base, None, timeout)


class Driver:
    def __init__(self, env=None):
        for tool in ("xvfb-run", "WebKitWebDriver"):
            if shutil.which(tool) is None:
                raise RuntimeError(f"{tool} is not installed")
        self.home = tempfile.mkdtemp(prefix="omvela-bench-")
        full = {**os.environ, "NO_COLOR": "1", **(env or {})}
        for name in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"):
            full[name] = os.path.join(self.home, name.lower())
            os.makedirs(full[name])
        self.port = free_port()
        self.process = subprocess.Popen(
            ["xvfb-run", "-a", "-n", str(100 + random.randrange(5000)), "-s", "-screen 0 1600x1000x24",
             "WebKitWebDriver", f"--port={self.port}"],
            env=full, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 60
        while True:
            try:
                self.request("GET", "/status", None, 2)
                return
            except OSError:
                if time.monotonic() > deadline:
                    self.close()
                    raise RuntimeError("WebKitWebDriver did not come up")
                time.sleep(0.1)

    def request(self, method, path, body, timeout):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as answer:
                return json.loads(answer.read())
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"WebDriver refused {method} {path}: {e.read()[:400]!r}") from None

    def open(self, binary, args):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        return Session(self, self.request("POST", "/session", caps, 90)["value"]["sessionId"])

    def close(self):
        try:
            os.killpg(self.process.pid, 15)
        except ProcessLookupError:
            pass
        self.process.wait()
        shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()
