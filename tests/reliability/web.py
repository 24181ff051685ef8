"""Plain HTTP requests to the portal, a cookie jar, and the demo backend's control calls."""

import html
import http.client
import json
import ssl
import time
import urllib.parse


class Jar:
    """Enough of a browser's cookie handling for one session cookie."""

    def __init__(self):
        self.cookies = {}

    def update(self, headers):
        for name, value in headers:
            if name.lower() != "set-cookie":
                continue
            first, _, attrs = value.partition(";")
            key, _, val = first.strip().partition("=")
            attrs = attrs.lower().replace(" ", "")
            if not val or "max-age=0" in attrs or "max-age=-" in attrs:
                self.cookies.pop(key, None)
            else:
                self.cookies[key] = val

    def header(self):
        return "; ".join(f"{k}={v}" for k, v in self.cookies.items())


class Answer:
    def __init__(self, status, headers, body, elapsed):
        self.status = status
        self.headers = headers
        self.body = body
        self.elapsed = elapsed

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return ""

    def text(self):
        return html.unescape(self.body.decode("utf-8", errors="replace"))


class Client:
    def __init__(self, port, jar=None, timeout=30):
        self.port = port
        self.jar = jar if jar is not None else Jar()
        self.timeout = timeout
        self.conn = None

    def request(self, method, path, form=None, keep=False):
        """One request; `keep` reuses a kept-alive connection (the soak), otherwise each
        request has its own connection. Exceptions (time-outs, resets) reach the caller."""
        headers = {"User-Agent": "reliability-driver"}
        body = None
        if form is not None:
            body = urllib.parse.urlencode(form)
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        if self.jar.cookies:
            headers["Cookie"] = self.jar.header()
        if not keep or self.conn is None:
            self.close()
            self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=self.timeout)
        start = time.monotonic()
        try:
            self.conn.request(method, path, body=body, headers=headers)
            res = self.conn.getresponse()
            data = res.read()
        except Exception:
            self.close()
            raise
        elapsed = time.monotonic() - start
        hdrs = res.getheaders()
        self.jar.update(hdrs)
        if not keep or res.will_close:
            self.close()
        return Answer(res.status, hdrs, data, elapsed)

    def close(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None


class BackendControl:
    """The scripted mode's control endpoints of a demo backend."""

    def __init__(self, port, ca_file):
        self.port = port
        self.ctx = ssl.create_default_context(cafile=ca_file)

    def _call(self, method, path, body=None):
        conn = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.ctx, timeout=10)
        try:
            conn.request(method, path, body=body)
            res = conn.getresponse()
            data = res.read()
            if res.status != 200:
                raise RuntimeError(f"demo backend {path} answered {res.status}: {data!r}")
            return json.loads(data)
        finally:
            conn.close()

    def script(self, replies):
        return self._call("POST", "/_script", json.dumps(replies))

    def reset(self):
        self._call("POST", "/_reset", "{}")

    def stats(self):
        return self._call("GET", "/_stats")
