#!/usr/bin/env python3
"""Writes the starting inputs of every fuzz target into seeds/<target>/.

Run it again after changing a target's input layout and commit the files it writes (it only
overwrites its own; the regression inputs beside them stay). The
protocol messages are built here byte by byte after the fixtures of the unit tests; the
first byte of most inputs selects the target's mode (see the comment at the top of each
target)."""
import json
import os
import struct
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


# ---- IPC: "CONNECT" handshake, then frames of a 4-byte big-endian length and JSON.
def ipc():
    def frame(obj):
        body = json.dumps(obj).encode()
        return struct.pack(">I", len(body)) + body

    connect = b"CONNECT /_ombrix_/rpc HTTP/1.0\r\nHost: agent\r\n\r\n"
    calls = [
        ("Ipc.GetAgent", {}),
        ("Ipc.ListResources", {"Cursor": "", "Order": "asc", "Limit": 1000}),
        ("Ipc.GetResource", "pg1"),
        ("Ipc.ConnectResource", {"ResourceName": "pg1", "ConnectorName": "c1", "LocalPort": 6432,
                                 "ECSTaskArn": "arn:aws:ecs:us-east-1:1:task/c/t"}),
        ("Ipc.SetSecret", {"Key": "token", "Value": "v"}),
        ("Ipc.SetUser", {"ID": "u1", "OrgId": "o1", "Email": "a@b.c"}),
        ("Ipc.ListConnectorS3AccessForAccount", {"AccountID": "123", "AccountName": ""}),
        ("Ipc.EvaluatePolicy", {"PolicyRuleType": "POLICY_RULE_TYPE_PRE", "DbName": "db",
                                "SchemaPaths": ["public"], "Columns": [{"Name": "c", "Value": [1, "x", None]}],
                                "Datastore": {"ID": "d", "Port": 5432}, "AWS": {"EC2": {"Tags": ["a"]}}}),
        ("Ipc.Nope", None),
    ]
    data = b"\0" + connect
    for seq, (method, arg) in enumerate(calls):
        data += frame({"method": method, "seq": seq}) + frame(arg)
    write("ipc", "agent_calls", data)
    write("ipc", "agent_debug_page", b"\0GET /debug/rpc HTTP/1.0\n\n")
    write("ipc", "agent_bad_header", b"\0" + connect + frame(["not", "an", "object"]) + frame({}))

    replies = [
        {"Version": "0.5.5", "IsSandboxed": False},
        {"Resources": [{"Name": "pg1", "Technology": {"Name": "postgres", "HasProxy": True},
                        "LinkedSidecars": [{"Hostname": "h", "LinkedPort": 1}]}], "NextCursor": "n"},
        {"Name": "pg1", "LocalPort": 6432},
        [{"ResourceID": "r", "TaskArn": "t"}],
        {"Port": 6432, "AlreadyConnected": True},
        {"NewContext": "ombrix/k"},
        ["ALLOW", "MASK"],
        {"Username": "u", "Password": "p"},
        {"Status": "complete", "User": {"Email": "a@b.c"}},
        True,
        {"Accesses": [{"ConnectorID": "c", "ConnectorPort": 443}]},
        {"OrgId": "o"},
        "secret",
        {"SessionID": "s", "Token": "t"},
    ]
    data = b"\1HTTP/1.0 200 Connected to Ombrix IPC\n\n"
    for seq, reply in enumerate(replies):
        data += frame({"method": "Ipc.X", "seq": seq, "error": ""}) + frame(reply)
    data += frame({"method": "Ipc.X", "seq": 99, "error": "not found"}) + frame(None)
    write("ipc", "client_replies", data)
    write("ipc", "client_refused", b"\1HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")


# ---- PostgreSQL: first byte (auth state << 1 | direction), then messages.
def pg():
    def typed(t, body):
        return t.encode() + struct.pack(">I", len(body) + 4) + body

    def untyped(body):
        return struct.pack(">I", len(body) + 4) + body

    def cstr(s):
        return s.encode() + b"\0"

    startup = untyped(struct.pack(">I", 196608) + cstr("user") + cstr("alice") + cstr("database") + cstr("db") +
                      cstr("ombrix_device_info") + cstr('{"os":"linux"}') + b"\0")
    ssl = untyped(struct.pack(">I", 80877103))
    gss = untyped(struct.pack(">I", 80877104))
    cancel = untyped(struct.pack(">II", 80877102, 1234) + b"\1\2\3\4")
    bind = typed("B", cstr("") + cstr("s1") + struct.pack(">hhh", 2, 0, 1) + struct.pack(">h", 3) +
                 struct.pack(">i", 2) + b"42" + struct.pack(">i", -1) + struct.pack(">i", 0) +
                 struct.pack(">hh", 1, 1))
    regular = (typed("Q", cstr("select 1")) + typed("P", cstr("s1") + cstr("select $1::int") + struct.pack(">hI", 1, 23)) +
               bind + typed("D", b"S" + cstr("s1")) + typed("E", cstr("") + struct.pack(">I", 0)) + typed("S", b"") +
               typed("C", b"P" + cstr("p")) + typed("H", b"") + typed("d", b"1\t2\n") + typed("c", b"") +
               typed("f", cstr("oops")) +
               typed("F", struct.pack(">I", 1598) + struct.pack(">hh", 1, 1) + struct.pack(">hi", 1, 4) + b"abcd" +
                     struct.pack(">h", 1)) + typed("X", b""))
    states = {"ok": 0, "cleartext": 1, "md5": 2, "sasl": 3, "sasl_continue": 4, "sasl_final": 5, "gss": 6}
    write("postgres", "server_startup_and_queries", bytes([states["ok"] << 1]) + startup + regular)
    write("postgres", "server_ssl_then_startup", bytes([0]) + ssl + gss + startup + typed("Q", cstr("")))
    write("postgres", "server_cancel", bytes([0]) + cancel)
    write("postgres", "server_password", bytes([states["cleartext"] << 1]) + startup + typed("p", cstr("secret")))
    write("postgres", "server_sasl_initial",
          bytes([states["sasl"] << 1]) + startup +
          typed("p", cstr("SCRAM-SHA-256") + struct.pack(">i", 8) + b"n,,n=,r=" ))
    write("postgres", "server_sasl_response", bytes([states["sasl_continue"] << 1]) + startup + typed("p", b"c=biws,r=x,p=y"))
    write("postgres", "server_gss", bytes([states["gss"] << 1]) + startup + typed("p", b"\x60\x01"))

    def auth(code, rest=b""):
        return typed("R", struct.pack(">I", code) + rest)

    row_desc = typed("T", struct.pack(">h", 2) + cstr("a") + struct.pack(">IhIhih", 16384, 1, 23, 4, -1, 0) +
                     cstr("b") + struct.pack(">IhIhih", 0, 0, 25, -1, -1, 1))
    backend = (auth(10, cstr("SCRAM-SHA-256") + cstr("SCRAM-SHA-256-PLUS") + b"\0") + auth(11, b"r=abc,s=c2FsdA==,i=4096") +
               auth(12, b"v=xyz") + auth(0) + auth(5, b"\1\2\3\4") + auth(3) + auth(8, b"gss") +
               typed("S", cstr("server_version") + cstr("16.1")) + typed("K", struct.pack(">I", 77) + b"\0\0\0\1") +
               typed("v", struct.pack(">II", 0, 1) + cstr("_pq_.x")) + typed("Z", b"I") + row_desc +
               typed("D", struct.pack(">h", 2) + struct.pack(">i", 1) + b"1" + struct.pack(">i", -1)) +
               typed("C", cstr("SELECT 1")) + typed("1", b"") + typed("2", b"") + typed("3", b"") + typed("n", b"") +
               typed("s", b"") + typed("I", b"") + typed("t", struct.pack(">hI", 1, 23)) +
               typed("E", b"SERROR\0VERROR\0C42P01\0Mrelation does not exist\0P15\0\0") +
               typed("N", b"SNOTICE\0M\0\0") + typed("A", struct.pack(">I", 9) + cstr("ch") + cstr("payload")) +
               typed("G", b"\0" + struct.pack(">hh", 1, 0)) + typed("H", b"\1" + struct.pack(">hh", 1, 1)) +
               typed("W", b"\0" + struct.pack(">h", 0)) + typed("d", b"data") + typed("c", b"") +
               typed("V", struct.pack(">i", 2) + b"ok") + typed("Z", b"T"))
    write("postgres", "client_session", bytes([1]) + backend)
    write("postgres", "client_after_ssl_request", bytes([3]) + b"N" + auth(0) + typed("Z", b"I"))


# ---- MySQL: first byte 0/2 a session (account plugin caching_sha2 / native), 1 parameters only.
CAPS = (1 | 4 | 8 | (1 << 9) | (1 << 13) | (1 << 15) | (1 << 16) | (1 << 17) | (1 << 19) | (1 << 20) | (1 << 21) |
        (1 << 24))
ECHO_TYPES = [1, 1 | 0x8000, 2, 3, 3 | 0x8000, 8, 8 | 0x8000, 4, 5, 10, 12, 7, 11, 246, 254, 252, 253, 3, 252]


def mysql():
    def packet(seq, payload):
        return struct.pack("<I", len(payload))[:3] + bytes([seq]) + payload

    def lenenc(b):
        assert len(b) < 251
        return bytes([len(b)]) + b

    def response(caps, plugin, auth=b"", db=b"db"):
        p = struct.pack("<IIB", caps, 1 << 24, 255) + b"\0" * 23 + b"root\0"
        p += lenenc(auth) if caps & (1 << 21) else bytes([len(auth)]) + auth
        if caps & 8:
            p += db + b"\0"
        if caps & (1 << 19):
            p += plugin + b"\0"
        if caps & (1 << 20):
            attrs = lenenc(b"_client_name") + lenenc(b"mysql")
            p += lenenc(attrs)
        return p

    def command(code, data=b""):
        return packet(0, bytes([code]) + data)

    def values():
        v = b""
        v += struct.pack("<b", -5) + struct.pack("<B", 250) + struct.pack("<h", -300)
        v += struct.pack("<i", -70000) + struct.pack("<I", 4000000000) + struct.pack("<q", -(1 << 40))
        v += struct.pack("<Q", (1 << 64) - 1) + struct.pack("<f", 1.5) + struct.pack("<d", -2.25)
        v += bytes([4]) + struct.pack("<HBB", 2024, 2, 29)
        v += bytes([11]) + struct.pack("<HBBBBBI", 2024, 2, 29, 23, 59, 58, 123456)
        v += bytes([7]) + struct.pack("<HBBBBB", 1999, 12, 31, 0, 0, 1)
        v += bytes([12]) + struct.pack("<BIBBBI", 1, 3, 4, 5, 6, 7)
        v += lenenc(b"123.456000") + lenenc(b"text") + lenenc(b"\0\1\2") + lenenc(b"vs")
        return v

    count = len(ECHO_TYPES)
    bitmap = bytearray((count + 7) // 8)
    bitmap[17 // 8] |= 1 << (17 % 8)  # "n" is NULL
    execute = (struct.pack("<IBI", 1, 0, 1) + bytes(bitmap) + b"\1" +
               b"".join(struct.pack("<H", t) for t in ECHO_TYPES) + values())
    session = (packet(1, response(CAPS, b"caching_sha2_password")) +
               command(3, b"select rows") + command(3, b"insert") + command(3, b"multi") +
               command(3, b"multi then fail") + command(3, b"ok") + command(3, b"bad") + command(2, b"db2") +
               command(2, b"forbidden") + command(4, b"t\0%") + command(14) + command(22, b"ECHO ?") +
               command(24, struct.pack("<IH", 1, 18) + b"long ") + command(24, struct.pack("<IH", 1, 18) + b"data") +
               command(23, execute) + command(26, struct.pack("<I", 1)) +
               command(23, struct.pack("<IBI", 1, 0, 1) + bytes(bitmap) + b"\0" + values()) +
               command(22, b"UPDATE ?") + command(23, struct.pack("<IBI", 2, 0, 1) + b"\1\0") +
               command(25, struct.pack("<I", 1)) + command(99) + command(1))
    write("mysql", "session_caching_sha2", b"\0" + session)
    write("mysql", "session_native", b"\2" + packet(1, response(CAPS, b"mysql_native_password", b"\0")) + command(14) +
          command(1))
    # The account's plugin differs from the client's: the server asks to switch.
    write("mysql", "session_auth_switch", b"\0" + packet(1, response(CAPS, b"mysql_native_password", b"x" * 20)) +
          packet(3, b"") + command(3, b"ok"))
    write("mysql", "session_password_asked", b"\0" + packet(1, response(CAPS, b"caching_sha2_password", b"y" * 32)) +
          packet(3, b"\2"))
    old_caps = CAPS & ~((1 << 21) | (1 << 20) | (1 << 24))
    write("mysql", "session_old_client", b"\0" + packet(1, response(old_caps, b"caching_sha2_password")) +
          command(3, b"select rows") + command(1))
    write("mysql", "session_ssl_request", b"\0" + packet(1, struct.pack("<IIB", CAPS | (1 << 11), 1 << 24, 255) + b"\0" * 23))
    write("mysql", "session_unknown_user", b"\0" + packet(1, response(CAPS, b"caching_sha2_password").replace(b"root", b"nobody")))
    write("mysql", "session_out_of_order", b"\0" + packet(1, response(CAPS, b"caching_sha2_password")) + packet(5, b"\3ok"))
    # Parameters alone: count, rebinding flag, long-data slot, then the data after the iteration count.
    write("mysql", "params_echo", b"\1" + bytes([count, 0, 0]) + bytes(bitmap) + b"\1" +
          b"".join(struct.pack("<H", t) for t in ECHO_TYPES) + values())
    write("mysql", "params_long_data", b"\1" + bytes([3, 0, 1, 4]) + b"long" + b"\0\1" + struct.pack("<HHH", 3, 252, 5) +
          struct.pack("<i", 1) + struct.pack("<d", 0.5))


# ---- MongoDB: first byte 0 reads messages from a socket, 1 decodes one message directly.
def bson(fields):
    def element(name, value):
        key = name.encode() + b"\0"
        if isinstance(value, bool):
            return b"\x08" + key + (b"\1" if value else b"\0")
        if isinstance(value, int):
            return (b"\x10" + key + struct.pack("<i", value)) if -2**31 <= value < 2**31 else (b"\x12" + key + struct.pack("<q", value))
        if isinstance(value, float):
            return b"\x01" + key + struct.pack("<d", value)
        if isinstance(value, str):
            v = value.encode()
            return b"\x02" + key + struct.pack("<i", len(v) + 1) + v + b"\0"
        if isinstance(value, bytes):
            return b"\x05" + key + struct.pack("<i", len(value)) + b"\0" + value
        if value is None:
            return b"\x0a" + key
        if isinstance(value, list):
            return b"\x04" + key + bson([(str(i), v) for i, v in enumerate(value)])
        return b"\x03" + key + bson(list(value.items()))
    body = b"".join(element(k, v) for k, v in fields)
    return struct.pack("<i", len(body) + 5) + body + b"\0"


def mongodb():
    def message(req, resp, op, body):
        return struct.pack("<iiii", 16 + len(body), req, resp, op) + body

    hello = bson([("isMaster", 1), ("client", {"application": {"name": "app"}, "driver": {"name": "nodejs"}}),
                  ("compression", ["zlib"]), ("saslSupportedMechs", "admin.u")])
    find = bson([("find", "orders"), ("filter", {"x": 1.5, "n": None, "b": True}), ("limit", 1 << 40),
                 ("bin", b"abc"), ("$db", "shop")])
    small = bson([("ok", 1.0)])
    docs = b"documents\0" + small + small
    seq = struct.pack("<i", 4 + len(docs)) + docs
    msgs = [
        message(1, 0, 2004, struct.pack("<i", 4) + b"admin.$cmd\0" + struct.pack("<ii", 0, -1) + hello),
        message(2, 1, 1, struct.pack("<iqii", 8, 0, 0, 2) + small + hello),
        message(3, 0, 2013, struct.pack("<I", 0) + b"\0" + find),
        message(4, 0, 2013, struct.pack("<I", 1) + b"\0" + find + b"\1" + seq + struct.pack("<I", 0x12345678)),
        message(5, 0, 2013, struct.pack("<I", 1) + b"\0" + bson([("insert", "c"), ("$db", "d")]) + b"\1" + seq),
        message(6, 0, 2012, struct.pack("<iiB", 2013, 10, 0) + b"0123456789"),
        message(7, 0, 2002, struct.pack("<i", 0) + b"db.c\0" + small),
        message(8, 0, 2013, struct.pack("<I", (1 << 16) | 2) + b"\0" + bson([("aggregate", "c"), ("pipeline", [])])),
        message(9, 0, 2013, struct.pack("<I", 0) + b"\0" + bson([("saslStart", 1), ("mechanism", "SCRAM-SHA-1"),
                                                                ("payload", b"n,,n=u,r=abc")])),
    ]
    write("mongodb", "socket_conversation", b"\0" + b"".join(msgs))
    for i, m in enumerate(msgs):
        write("mongodb", "message_%d" % i, b"\1" + m)


# ---- Native messaging: flags, session id, token, then little-endian framed JSON requests.
def nativemessaging():
    def frame(obj):
        body = json.dumps(obj).encode()
        return struct.pack("<I", len(body)) + body

    requests = (frame({"query": "popup"}) + frame({"query": "auth", "session_id": "s1"}) + frame({"query": "token"}) +
                frame({"query": "snowflake"}) + frame({"query": "other", "session_id": None}) + frame([1]) +
                frame({"query": 3}))
    for flags in (0, 1, 3, 5):
        write("nativemessaging", "requests_%d" % flags, bytes([flags, 2]) + b"s1" + bytes([3]) + b"tok" + requests)
    write("nativemessaging", "too_large", bytes([1, 0, 0]) + struct.pack("<I", 9000) + b"{}")
    write("nativemessaging", "cut_short", bytes([1, 0, 0]) + struct.pack("<I", 20) + b'{"query"')


# ---- Connect answers: the call, the status (index), the content type (index), the body.
def varint(n):
    out = b""
    n &= (1 << 64) - 1
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out += bytes([b | 0x80])
        else:
            return out + bytes([b])


def pb(fields):
    out = b""
    for number, value in fields:
        if isinstance(value, int):
            out += varint(number << 3) + varint(value)
        else:
            v = value.encode() if isinstance(value, str) else value
            out += varint(number << 3 | 2) + varint(len(v)) + v
    return out


def connect():
    calls = {"StartAuth": 0, "ContinueAuth": 1, "GetAuthStatus": 2, "GetAuthenticatedUser": 3, "GetDbToken": 4,
             "GetSshKey": 5, "GetSidecarHostnameByName": 7, "GetServerTLSConfig": 9, "ListMFAChallenges": 10,
             "Evaluate": 12, "ListResources": 13, "GetResource": 14, "ListECSContainers": 15,
             "ListConnectorS3Access": 16}
    timestamp = pb([(1, 1700000000), (2, 123456789)])
    user = pb([(1, "u1"), (6, "o1"), (2, "alice"), (3, "a@b.c"), (4, "A"), (5, "B")])
    connector = pb([(1, "c1"), (2, "conn"), (3, "conn.example"), (4, 443), (5, "l1"), (6, 1)])
    resource = pb([(1, "r1"), (2, "pg1"), (3, "db.internal"), (4, "postgres"), (5, 5432), (7, connector), (8, "aws")])
    bodies = {
        "StartAuth": pb([(1, "session"), (2, "token")]),
        "ContinueAuth": pb([(1, "complete"), (2, "tok"), (3, user), (5, timestamp)]),
        "GetAuthStatus": pb([(1, 1)]),
        "GetAuthenticatedUser": pb([(1, user)]),
        "GetDbToken": pb([(1, "u"), (2, "p"), (3, timestamp), (5, "h")]),
        "GetSshKey": pb([(1, b"-----BEGIN OPENSSH PRIVATE KEY-----\n")]),
        "GetSidecarHostnameByName": pb([(1, "sidecar.example")]),
        "GetServerTLSConfig": pb([(1, "insecure-skip-verify")]),
        "ListMFAChallenges": pb([(1, pb([(1, "m1"), (2, 1), (3, "approve?"), (6, timestamp)]))]),
        "Evaluate": pb([(1, b"\x01\x02\x07")]),
        "ListResources": pb([(1, resource), (1, resource), (2, pb([(1, "next")]))]),
        "GetResource": pb([(1, resource)]),
        "ListECSContainers": pb([(1, pb([(1, "e"), (2, "r1"), (3, "arn:c"), (7, "app")])), (2, pb([(1, "")]))]),
        "ListConnectorS3Access": pb([(1, pb([(1, "c"), (2, "n"), (3, "h"), (4, 443)]))]),
    }
    for name, body in bodies.items():
        write("connect", "ok_" + name, bytes([calls[name], 0, 0]) + body)
    write("connect", "timestamp_extremes", bytes([calls["ContinueAuth"], 0, 0]) +
          pb([(1, "complete"), (5, pb([(1, (1 << 63) - 1), (2, 999999999)]))]))
    write("connect", "db_token_negative_time", bytes([calls["GetDbToken"], 0, 0]) +
          pb([(3, pb([(1, -(1 << 62)), (2, -1)]))]))
    error = json.dumps({"code": "unauthenticated", "message": "token expired"})
    write("connect", "error_unauthenticated", bytes([calls["StartAuth"], 5, 0]) + error.encode())
    write("connect", "error_decorated", bytes([calls["ListResources"], 10, 0]) + error.encode())
    write("connect", "wrong_content_type", bytes([calls["GetResource"], 0, 3]) + b'{"resource":{}}')
    write("connect", "transport_lookup_failure", bytes([0xf1, 0, 0]))


# ---- Text formats, after the unit tests' fixtures.
def text_formats():
    write("kubeconfig", "empty", "")
    write("kubeconfig", "flow_style",
          "users:\n  - user:\n      exec: {command: ombrix, apiVersion: client.authentication.k8s.io/v1, args: [auth, credentials],\n"
          "             interactiveMode: IfAvailable, provideClusterInfo: false,\n             env: [{name: A, value: '1'}]}\n"
          "    name: ombrix\nkind: Config\ncurrent-context: ombrix/db\ncontexts:\n- name: ombrix/db\n"
          "  context: {user: ombrix, cluster: db, namespace: team}\nclusters:\n- name: db\n"
          "  cluster: {server: 'https://db.c:443/db', insecure-skip-tls-verify: true, certificate-authority-data: LS0tQ0E=}\n"
          "apiVersion: v1\n")
    write("kubeconfig", "extra_keys",
          "apiVersion: v1\nkind: Config\npreferences:\n  colors: true\nclusters:\n- cluster:\n    server: https://k.example\n"
          "    extensions:\n    - name: x\n      extension: {a: 1}\n  name: k\n  note: kept\ncontexts:\n- context:\n"
          "    cluster: k\n    user: admin\n  name: k\nusers:\n- name: admin\n  user:\n    token: abc\n    username: u\n"
          "    password: p\n    client-certificate-data: Q0VSVA==\n    client-key-data: S0VZ\n"
          "current-context: k\nx-top: &anchor [1, 2]\nx-alias: *anchor\n")
    write("kubeconfig", "odd_scalars", "apiVersion: 'v1'\nkind: \"Config\"\nclusters: ~\ncontexts: []\nusers:\n"
          "- name: \"ombrix\"\n  user:\n    exec:\n      command: ombrix\n      provideClusterInfo: yes\n"
          "      args: null\n---\nignored: true\n")
    write("kubeconfig", "complex_keys", "x-top:\n  ? - ?d:(t\n    - ?e: f?\n  : ?g\n  ? {a: [1, b]}\n  : -x\n"
          "x-tags: [!<!a,b> v, !!str 1, !<tag:yaml.org,2002:> w]\n")

    write("ssh_config", "managed_and_user", ssh_input(0x07, "Host *\n  ServerAliveInterval 30\nInclude conf.d/*\n",
                                                       "db1", "conn.example", "alice", "", "",
                                                       "# This file is managed by Ombrix. Do not hand-edit.\n"
                                                       "Host ombrix-db1\n  HostName old.example\n  Port 22\n"
                                                       "  User alice+db1\n  IdentityFile ~/.ombrix/id\n  RequestTTY yes\n"))
    odd = ("# leading comment\r\n\r\nServerAliveInterval=30\nHost  db\t\"quoted name\"  # trailing\n"
           "\tHostName = db.example   \n    Port=22\n  User    alice\n   # indented comment\n"
           "Match host \"*.corp\" exec \"test -f /x\"\n  ProxyJump bastion\nHOST second\n  IdentityFile ~/.ssh/id x")
    write("ssh_config", "odd_user_file", ssh_input(0x05, odd, "db1", "h", "u", "", "", ""))
    write("ssh_config", "block_without_user", ssh_input(0x06, "", "db1", "h%p", "u", "", "",
                                                          "Host db1 other\n  hostname x\n  REMOTECOMMAND old\n"))
    write("ssh_config", "aws_ec2", ssh_input(0x0b, "", "web", "conn", "ec2-user",
                                             "arn:aws:ec2:us-east-1:123456789012:instance/i-0abc", "", ""))
    write("ssh_config", "aws_ecs", ssh_input(0x1b, "Match localuser root\n  User x\n", "svc", "conn", "u",
                                             "arn:aws:ecs:us-east-1:1:cluster/c",
                                             "arn:aws:ecs:us-east-1:123:task/cluster/0123abcd", ""))
    write("ssh_config", "quoting", ssh_input(0x03, "Host a\n  IdentityFile \"/home/a b/id\" 'c d' x\\ y \\\\ #c\n", "q",
                                             "h", "u", "", "", "Host \"ombrix-q\"\n  Port=1\n"))

    write("aws_ini", "credentials", ini_input(0, "AKIA", "secret",
                                              "[default]\naws_access_key_id = A\naws_secret_access_key = B\n\n"
                                              "[ombrix]\naws_access_key_id=old\n# comment\n; other\n"))
    write("aws_ini", "config_nested", ini_input(1, "", "", "[profile ombrix]\nregion: eu-west-1\ns3 =\n"
                                                "  max_concurrent_requests = 20\n  signature_version = s3v4\n"
                                                "[profile other]\r\nregion=us-west-2\r\n"))
    write("aws_ini", "bom_and_tabs", ini_input(0, "k", "s", "\ufeff[ombrix]\n\taws_access_key_id\t=\tx\n"
                                               "continued = a\n    more\n[empty]\n"))
    write("aws_ini", "empty", ini_input(1, "", "", ""))

    write("preferences", "both", 'postgres_db = "orders"\nlaunch_commands = true\n')
    write("preferences", "escapes", 'postgres_db = "tab\\there \\u00e9 \\"q\\""\n# c\nother = [1, 2]\n')
    write("preferences", "literal", "postgres_db = 'lit\\eral'\nlaunch_commands = false\n[table]\nx = 1\n")
    write("preferences", "wrong_types", "postgres_db = 3\nlaunch_commands = \"yes\"\n")


# ---- Inputs that found faults, kept so the seed replay keeps checking them.
def regressions():
    write("preferences", "regression_non_ascii_outside_strings", "postgres_db = \u00a1\n")
    write("preferences", "regression_non_ascii_after_line_ending_backslash",
          'postgres_db = """a\\\n  \u00e9"""\n')
    write("connect", "regression_nanoseconds_carry_past_the_last_second",
          bytes([1, 0, 0]) + pb([(1, "complete"), (5, pb([(1, (1 << 63) - 1), (2, 1500000000)]))]))
    write("connect", "regression_first_second_formatted",
          bytes([1, 0, 0]) + pb([(1, "complete"), (5, pb([(1, -(1 << 63)), (2, 0)]))]))
    def packet(seq, payload):
        return struct.pack("<I", len(payload))[:3] + bytes([seq]) + payload
    count = len(ECHO_TYPES)
    nan = struct.pack("<d", float("nan"))
    execute = (struct.pack("<IBI", 1, 0, 1) + bytes((count + 7) // 8) + b"\1" + struct.pack("<H", 5) * count +
               nan * count)
    login = struct.pack("<IIB", CAPS, 1 << 24, 255) + b"\0" * 23 + b"root\0" + b"\0" + b"db\0" + \
        b"caching_sha2_password\0" + b"\0"
    write("mysql", "regression_nan_into_integer_column",
          b"\0" + packet(1, login) + packet(0, b"\x16ECHO ?") + packet(0, b"\x17" + execute))


def ssh_input(flags, user, resource, host, login, resource_host, task_arn, managed):
    def piece(s):
        b = s.encode()
        return bytes([len(b)]) + b
    u = user.encode()
    return (bytes([flags]) + struct.pack("<H", len(u)) + u + piece(resource) + piece(host) + piece(login) +
            piece(resource_host) + piece(task_arn) + managed.encode())


def ini_input(config, user, password, text):
    return (bytes([config, len(user)]) + user.encode() + bytes([len(password)]) + password.encode() + text.encode())


def main():
    if len(sys.argv) > 1:
        global ROOT
        ROOT = sys.argv[1]
    ipc()
    pg()
    mysql()
    mongodb()
    nativemessaging()
    connect()
    text_formats()
    regressions()


if __name__ == "__main__":
    main()
