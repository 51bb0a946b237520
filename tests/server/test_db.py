"""_db against real SQLite files: values of every type stored and read back,
what execute, query and batch resolve to, the engine's failures with their
texts, refused calls, and a database shared with the sqlite3 command line
(read back by it, and held locked by it)."""
import concurrent.futures
import os
import shutil
import sqlite3
import subprocess
import tempfile
import time

import pytest
import requests

from test_app import EXTRA, AppServer

HERE = os.path.dirname(os.path.abspath(__file__))
DB_APP = os.path.join(HERE, "apps", "db.py")
SQLITE3 = shutil.which("sqlite3")

# execute on a statement that gives rows: the engine's words, then the fix.
UNEXPECTED_ROW = ("_db: unexpected row during execution: execute runs statements that give no rows; "
                  "run a SELECT with query (names, rows = await _db.query(h, sql, params))")


@pytest.fixture(scope="module")
def tmp():
    d = tempfile.mkdtemp(prefix="tessaran-db-test-")
    yield d
    shutil.rmtree(d, ignore_errors=True)


@pytest.fixture(scope="module")
def server(tmp):
    # Started in the temporary folder, so relative database names land there.
    cwd = os.getcwd()
    os.chdir(tmp)
    try:
        s = AppServer(DB_APP, "--workers", "1", *EXTRA)
    finally:
        os.chdir(cwd)
    yield s
    s.stop()


def open_db(server, path):
    r = requests.post(server.base + "/open", params={"path": path}, timeout=20)
    assert r.status_code == 200 and "handle" in r.json(), r.text
    return r.json()["handle"]


def run(server, handle, *steps, timeout=20):
    r = requests.post(server.base + "/run", json={"handle": handle, "steps": list(steps)}, timeout=timeout)
    assert r.status_code == 200, r.text
    return r.json()


def cli(path, sql):
    return subprocess.run([SQLITE3, "-batch", path, sql], capture_output=True, text=True, check=True).stdout


def test_startup_hook_uses_db(server):
    assert server.get("/started").json() == {"row": "from the startup hook"}


def test_every_parameter_type_round_trips(server):
    got = server.get("/types").json()
    assert got["names"] == ["n", "x", "typeof(x)"]
    want = [
        (None, "null", "NoneType"), (1, "integer", "int"), (0, "integer", "int"), (0, "integer", "int"),
        (-7, "integer", "int"), (2 ** 40, "integer", "int"), (-2 ** 63, "integer", "int"),
        (2 ** 63 - 1, "integer", "int"), ({"float": "1.5"}, "real", "float"), ({"float": "-0.25"}, "real", "float"),
        ({"float": "1e+300"}, "real", "float"), (None, "null", "NoneType"),  # NaN is stored as NULL
        ("", "text", "str"), ("héllo ✓", "text", "str"), ("a\x00b", "text", "str"),
        ({"bytes": ""}, "blob", "bytes"), ({"bytes": "00ff"}, "blob", "bytes"), ({"bytes": "6162"}, "blob", "bytes"),
        ("tuple", "text", "str"),
    ]
    assert [r[1:] for r in got["rows"]] == [list(w) for w in want]
    assert [r[0] for r in got["rows"]] == list(range(1, len(want) + 1))


def test_refused_calls(server):
    got = server.get("/refusals").json()
    assert got["refusals"] == [
        "TypeError: connect() missing required argument (pos 1)",
        "TypeError: connect(path): path is a str",
        "ValueError: connect(path): path holds a NUL character",
        "TypeError: execute() missing required argument (pos 1)",
        "TypeError: _db: the first argument is a handle",
        "TypeError: _db: the first argument is a handle",
        "ValueError: _db: 1 is not an open connection",
        "ValueError: _db: 18446744073709551615 is not an open connection",
        "ValueError: _db: 18446744073709551615 is not an open connection",
        "TypeError: query() missing required argument (pos 2)",
        "TypeError: execute(handle, sql): sql is a str",
        "TypeError: query(handle, sql): sql is a str",
        "TypeError: batch() missing required argument (pos 2)",
        "TypeError: batch(handle, sql): sql is a str",
        "TypeError: _db: params are a list or tuple",
        "TypeError: _db: a parameter is None, bool, int, float, str or bytes",
        "TypeError: _db: params are a list or tuple",
        "TypeError: _db: a parameter is None, bool, int, float, str or bytes",
        "TypeError: close() missing required argument (pos 1)",
        "TypeError: close(handle): handle is an int",
        "TypeError: close(handle): handle is an int",
        "TypeError: close() missing required argument (pos 1)",
    ]
    assert got["rows"] == 0
    assert got["close_unknown"] is None


def test_handles_and_close(server):
    got = server.get("/handles").json()
    assert got["b"] > got["a"] >= 2
    assert got["missing"] == "RuntimeError: _db: no such table: t"
    assert got["keyword_params"] == "RuntimeError: _db: the statement takes 1 parameter, 0 were given"
    # Started before the close: it runs on its own reference and resolves.
    assert got["started_before_close"] == [1, 1]
    assert got["after_close"] == f"_db: {got['a']} is not an open connection"


def test_pending_missing(server):
    assert server.get("/pending").json() == {"missing": "_db._pending is missing", "after": [0, 0]}


def test_execute_query_batch_results(server, tmp):
    path = os.path.join(tmp, "results.db")
    h = open_db(server, path)
    got = run(server, h,
              ["execute", "CREATE TABLE t (k TEXT UNIQUE, v INTEGER NOT NULL CHECK (v > 0))"],
              ["execute", "INSERT INTO t VALUES (?, ?)", ["a", 1]],
              ["execute", "INSERT INTO t VALUES (?, ?)", ["b", 2]],
              ["execute", "UPDATE t SET v = v + 1", None],
              # Changed nothing: not the count of the UPDATE before it.
              ["execute", "CREATE INDEX tv ON t (v)"],
              ["execute", "SELECT v FROM t WHERE k = 'zz'"],
              ["execute", "SELECT v FROM t"],
              ["query", "SELECT k, v FROM t ORDER BY k"],
              ["query", "SELECT k FROM t WHERE k = ?", ["none"]],
              ["query", "CREATE TABLE u (x)"],
              ["batch", ""],
              ["batch", "INSERT INTO u VALUES (1); INSERT INTO u VALUES (2); INSERT INTO nope VALUES (3);"],
              ["query", "SELECT count(*) FROM u"],
              ["batch", "INSERT INTO u VALUES (10); -- the last one\n"])
    assert got == [
        {"result": [0, 0]},
        {"result": [1, 1]},
        {"result": [1, 2]},
        {"result": [2, 2]},
        {"result": [0, 2]},
        {"result": [0, 2]},
        {"error": UNEXPECTED_ROW},
        {"names": ["k", "v"], "rows": [["a", 2], ["b", 3]], "row_types": ["list", "list"]},
        {"names": ["k"], "rows": [], "row_types": []},
        {"names": [], "rows": [], "row_types": []},
        {"result": [0, 2]},
        {"error": "_db: no such table: nope"},
        {"names": ["count(*)"], "rows": [[2]], "row_types": ["list"]},
        {"result": [0, 3]},
    ]
    # The command line sees what the app wrote.
    assert cli(path, "SELECT k, v FROM t ORDER BY k; SELECT x FROM u ORDER BY x;") == "a|2\nb|3\n1\n2\n10\n"
    # And the app sees what the command line writes.
    cli(path, "INSERT INTO t VALUES ('c', 9)")
    assert run(server, h, ["query", "SELECT v FROM t WHERE k = ?", ["c"]])[0]["rows"] == [[9]]


# (sql, params, the text under execute, under query). query meets
# constraint failures while fetching, which it reports by row count with the
# engine's text as it stands.
ERRORS = [
    ("INSERT INTO e VALUES (?, ?)", ["a", 1], "_db: constraint: UNIQUE constraint failed: e.k",
     "_db: after 0 rows: UNIQUE constraint failed: e.k"),
    ("INSERT INTO e VALUES (?, ?)", ["n", None], "_db: constraint: NOT NULL constraint failed: e.v",
     "_db: after 0 rows: NOT NULL constraint failed: e.v"),
    ("INSERT INTO e VALUES (?, ?)", ["m", -1], "_db: constraint: CHECK constraint failed: v > 0",
     "_db: after 0 rows: CHECK constraint failed: v > 0"),
    ("INSERT INTO e VALUES (?, ?)", ["trigger", 5], "_db: constraint: no triggers here",
     "_db: after 0 rows: no triggers here"),
    ("SELECT k FROM e UNION ALL SELECT abs(-9223372036854775807 - 1)", None, UNEXPECTED_ROW,
     "_db: after 1 rows: integer overflow"),
    ("SELEC 1", None, '_db: near "SELEC": syntax error', None),
    ("SELECT * FROM nope", None, "_db: no such table: nope", None),
    ("INSERT INTO e VALUES (?, ?)", ["x"], "_db: the statement takes 2 parameters, 1 was given", None),
    ("INSERT INTO e VALUES (?, ?)", ["x", 1, 2], "_db: the statement takes 2 parameters, 3 were given", None),
    ("", None, "_db: the text holds no SQL statement", None),
    ("  -- only a comment\n", None, "_db: the text holds no SQL statement", None),
]


def test_queries_waiting_together_answer_as_one_at_a_time(server, tmp):
    # Queries queued on one handle run back to back in one read transaction;
    # each still answers as it would alone: a write between them is seen by
    # the later ones, a failing one fails alone, the app's own transaction
    # is neither ended nor joined, and no lock outlives the turn.
    def steps(t):
        return [["query", f"SELECT count(*) FROM {t}"],
                ["query", f"  -- a comment first\n select max(v) from {t}"],
                ["query", "SELECT nope FROM nowhere"],
                ["query", f"WITH w AS (SELECT v FROM {t}) SELECT sum(v) FROM w"],
                ["execute", f"INSERT INTO {t} VALUES (?)", [5]],
                ["query", f"SELECT count(*) FROM {t}"],
                ["query", "VALUES (1), (2)"],
                ["execute", "BEGIN"],
                ["execute", f"INSERT INTO {t} VALUES (?)", [6]],
                ["query", f"SELECT count(*) FROM {t}"],
                ["query", f"SELECT max(v) FROM {t}"],
                ["execute", "ROLLBACK"],
                ["query", f"SELECT count(*), max(v) FROM {t}"]]
    path = os.path.join(tmp, "together.db")
    h = open_db(server, path)
    run(server, h, ["batch", "CREATE TABLE a (v); CREATE TABLE b (v); INSERT INTO a VALUES (1), (2);"
                             "INSERT INTO b VALUES (1), (2);"])
    alone = run(server, h, *steps("a"))
    r = requests.post(server.base + "/together", json={"handle": h, "steps": steps("b")}, timeout=20)
    assert r.status_code == 200, r.text
    assert r.json() == alone
    assert alone[2] == {"error": "_db: no such table: nowhere"}
    assert alone[-1]["rows"] == [[3, 5]]
    if SQLITE3:
        cli(path, "INSERT INTO b VALUES (7)")
        assert cli(path, "SELECT count(*) FROM b").strip() == "4"


@pytest.mark.parametrize("op", ["execute", "query"])
def test_engine_failures(server, tmp, op):
    h = open_db(server, os.path.join(tmp, f"errors-{op}.db"))
    setup = run(server, h,
                ["batch", "CREATE TABLE e (k TEXT PRIMARY KEY, v NOT NULL CHECK (v > 0));"
                          "INSERT INTO e VALUES ('a', 1);"
                          "CREATE TRIGGER no BEFORE INSERT ON e WHEN new.k = 'trigger' "
                          "BEGIN SELECT RAISE(ABORT, 'no triggers here'); END;"])
    assert setup == [{"result": [0, 1]}]
    got = run(server, h, *[[op, sql, params] for sql, params, _, _ in ERRORS])
    want = [w if op == "execute" or q is None else q for _, _, w, q in ERRORS]
    assert got == [{"error": w} for w in want]
    # A failed statement leaves the connection usable and the table as it was.
    assert run(server, h, ["query", "SELECT k, v FROM e"])[0]["rows"] == [["a", 1]]


@pytest.mark.parametrize("sql", [
    "INSERT INTO s VALUES (1); INSERT INTO s VALUES (2)",
    "INSERT INTO s VALUES (1); DROP TABLE s",
    "INSERT INTO s VALUES (1) /* c */ ; x",
])
def test_second_statement_refused(server, tmp, sql):
    h = open_db(server, ":memory:")
    got = run(server, h, ["execute", "CREATE TABLE s (x)"], ["execute", sql], ["query", sql],
              ["query", "SELECT count(*) FROM s"])
    assert got[1] == {"error": "_db: execute runs one statement: text follows the first one (batch runs several)"}
    assert got[2] == {"error": "_db: query runs one statement: text follows the first one (batch runs several)"}
    # Refused before anything ran: not even the first statement.
    assert got[3]["rows"] == [[0]]


@pytest.mark.parametrize("sql", ["INSERT INTO s VALUES (1);", "INSERT INTO s VALUES (1) ; -- done\n ;;",
                                 "INSERT INTO s VALUES (1) /* trailing */", "INSERT INTO s VALUES (1) /* open"])
def test_trailing_blanks_and_comments_pass(server, sql):
    h = open_db(server, ":memory:")
    got = run(server, h, ["execute", "CREATE TABLE s (x)"], ["execute", sql])
    assert got[1] == {"result": [1, 1]}


def test_execute_refuses_writes_that_give_rows(server):
    h = open_db(server, ":memory:")
    got = run(server, h, ["execute", "CREATE TABLE r (x)"],
              ["execute", "INSERT INTO r VALUES (?) RETURNING x", [1]],
              ["batch", "INSERT INTO r VALUES (2); UPDATE r SET x = 3 RETURNING x;"],
              ["query", "SELECT x FROM r"],
              ["query", "INSERT INTO r VALUES (?) RETURNING x + 1", [4]])
    refused = "_db: a statement that changes data and gives rows is run with query (nothing was changed)"
    assert got[1:] == [{"error": refused}, {"error": refused},
                       {"names": ["x"], "rows": [[2]], "row_types": ["list"]},
                       {"names": ["x + 1"], "rows": [[5]], "row_types": ["list"]}]


def test_parameters_are_never_sql(server, tmp):
    h = open_db(server, os.path.join(tmp, "inject.db"))
    evil = "x'); DROP TABLE p; --"
    got = run(server, h, ["execute", "CREATE TABLE p (v)"], ["execute", "INSERT INTO p VALUES (?)", [evil]],
              ["query", "SELECT v FROM p WHERE v = ?", [evil]])
    assert got[2]["rows"] == [[evil]]


def test_paths(server, tmp):
    # Relative names are read from the server's folder; a "file:" name is a
    # plain file name there, not a URI with options.
    for name in ["relative.db", "file:uri.db?mode=memory"]:
        h = open_db(server, name)
        assert run(server, h, ["execute", "CREATE TABLE t (x)"]) == [{"result": [0, 0]}]
        assert os.path.exists(os.path.join(tmp, name)), name
    missing_dir = os.path.join(tmp, "no", "such", "dir", "x.db")
    r = requests.post(server.base + "/open", params={"path": missing_dir}, timeout=20)
    assert r.json() == {"error": f"_db: open({missing_dir}): unable to open database file"}


def test_query_result_cap(server):
    h = open_db(server, ":memory:")
    # Rows of 1 MiB each: the 64 MiB bound is passed at the 64th row.
    got = run(server, h, ["query", "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
                                   "SELECT randomblob(1048576) FROM n"],
              ["query", "SELECT 1"])
    assert got[0] == {"error": "_db: after 63 rows: the result is over the 67108864-byte limit of a query: "
                               "fetch it in parts (LIMIT and OFFSET)"}
    assert got[1]["rows"] == [[1]]


@pytest.mark.skipif(SQLITE3 is None, reason="the sqlite3 command line is missing")
def test_locked_database_fails_after_busy_timeout(server, tmp):
    path = os.path.join(tmp, "busy.db")
    h = open_db(server, path)
    assert run(server, h, ["execute", "CREATE TABLE b (x)"]) == [{"result": [0, 0]}]
    holder = subprocess.Popen([SQLITE3, "-batch", path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    try:
        holder.stdin.write("BEGIN EXCLUSIVE;\n")
        holder.stdin.flush()
        deadline = time.monotonic() + 10
        while True:  # until the command line holds the lock
            try:
                sqlite3.connect(path, timeout=0).execute("SELECT count(*) FROM b").fetchall()
            except sqlite3.OperationalError:
                break
            assert time.monotonic() < deadline, "the command line never took the lock"
            time.sleep(0.02)
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            t0 = time.monotonic()
            locked = pool.submit(run, server, h, ["execute", "INSERT INTO b VALUES (1)"])
            time.sleep(0.3)
            # The busy wait holds the worker: a request on it waits too.
            fast = pool.submit(lambda: (server.get("/fast").json(), time.monotonic() - t0))
            assert locked.result() == [{"error": "_db: database is locked"}]
            took = time.monotonic() - t0
            body, fast_took = fast.result()
        assert 4.8 <= took < 8, took
        assert body == {"fast": True}
        assert fast_took >= 4.5, fast_took
    finally:
        holder.stdin.write("ROLLBACK;\n.quit\n")
        holder.stdin.close()
        holder.wait(timeout=10)
    # The lock gone, the same handle works.
    assert run(server, h, ["execute", "INSERT INTO b VALUES (2)"]) == [{"result": [1, 1]}]
    assert cli(path, "SELECT x FROM b") == "2\n"
