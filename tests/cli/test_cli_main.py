"""The dbplus command as a user runs it: a real process on a SQLite file,
from building the demo to searches, single records and every kind of
mistake, each answered with one line and a non-zero exit."""

import json
import re
import shlex
import subprocess
import sys

import pytest


def search_json(dbplus, *args):
    done = dbplus("search", *args, "--json", "--count", "--limit", "1000")
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_two_roles_see_different_rows_and_columns(dbplus):
    admin = search_json(dbplus, "employee", "--user", "1")
    sales = search_json(dbplus, "employee", "--user", "2")
    assert all("salary" in row for row in admin["data"])
    assert not any("salary" in row for row in sales["data"])
    assert {row["deptId"] for row in sales["data"]} == {2}
    assert len({row["deptId"] for row in admin["data"]}) > 1
    assert admin["total"] > sales["total"] == len(sales["data"])


@pytest.mark.parametrize("user, salary_shown", [("1", True), ("2", False)])
def test_text_output_is_an_aligned_table_with_a_footer(dbplus, user, salary_shown):
    done = dbplus("search", "employee", "--user", user, "--limit", "3", "--count")
    assert done.returncode == 0, done.stderr
    header, rule, *rows, footer = done.stdout.splitlines()
    assert ("salary" in header.split()) is salary_shown
    assert set(rule) <= {"-", " "} and 1 <= len(rows) <= 3
    assert re.fullmatch(rf"page 1, {len(rows)} rows? \(of \d+\)", footer)


def test_get_shows_a_visible_record_and_refuses_a_hidden_one(dbplus):
    # customer 1 belongs to the first sales department, Sam's (user 2), not Sue's (user 3)
    shown = dbplus("get", "customer", "1", "--user", "2")
    assert shown.returncode == 0 and "code:" in shown.stdout and "org.name:" in shown.stdout
    hidden = dbplus("get", "customer", "1", "--user", "3")
    assert hidden.returncode == 1 and hidden.stdout == ""
    assert hidden.stderr.splitlines() == ["dbplus get: customer 1: no such record visible to user 3"]


@pytest.mark.parametrize("args, message", [
    (("search", "nope", "--user", "1"), "nope不存在"),
    (("search", "order", "--user", "4"), "无权限查询: Orders"),
    (("get", "order", "1", "--user", "4"), "无权限查询: Orders"),
    (("search", "employee", "--user", "2", "--where", '{"salary": 1}'), "$.salary: unknown property 'salary'"),
    (("search", "employee", "--user", "2", "--where", "{"), "--where is not valid JSON"),
    (("search", "employee", "--user", "2", "--order", "[name]"), "--order is not valid JSON"),
    (("search", "employee", "--user", "99"), "no user with id 99"),
], ids=["unknown model", "denied", "denied get", "bad filter", "bad JSON", "bad order JSON", "unknown user"])
def test_mistakes_end_with_one_line_and_exit_1(dbplus, args, message):
    done = dbplus(*args)
    assert done.returncode == 1 and done.stdout == ""
    assert len(done.stderr.splitlines()) == 1 and done.stderr.startswith(f"dbplus {args[0]}: ")
    assert message in done.stderr


def test_a_missing_database_file_is_named_and_not_created(dbplus, tmp_path):
    missing = tmp_path / "none.sqlite3"
    done = dbplus("search", "employee", "--user", "1", db=f"sqlite:///{missing}")
    assert done.returncode == 1 and f"no database at {missing}" in done.stderr
    assert not missing.exists()


def test_a_reader_that_goes_away_ends_the_output_quietly(dbplus):
    pipe = "import subprocess, sys; sys.stdout.close()"
    # the reader closes its end at once; the command must not print a broken pipe
    done = subprocess.run(f"{shlex.quote(sys.executable)} -m ornivell.db.cli search order --user 1 --limit 1000 "
                          f"--db {shlex.quote(dbplus.url)} | {shlex.quote(sys.executable)} -c {shlex.quote(pipe)}",
                          shell=True, capture_output=True, text=True, timeout=120, cwd=dbplus.workdir)
    assert "Broken pipe" not in done.stderr and "Traceback" not in done.stderr


def test_an_unreachable_database_is_named_without_its_password(dbplus):
    done = dbplus("search", "employee", "--user", "1", db="mysql+pymysql://root:secret@127.0.0.1:1/none")
    assert done.returncode == 1 and len(done.stderr.splitlines()) == 1
    assert "cannot connect to mysql+pymysql://root:***@127.0.0.1:1/none" in done.stderr
    assert "secret" not in done.stderr
