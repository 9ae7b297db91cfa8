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
    assert ("Salary" in header.split()) is salary_shown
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
    (("search", "employee", "--user", "99999999999999999999999"),
     "argument --user: must be a whole number from -9223372036854775808 to 9223372036854775807"),
    (("get", "employee", "99999999999999999999999", "--user", "1"), "argument ID: must be a whole number from"),
    (("search", "employee", "--user", "1", "--page", str(2 ** 62)),
     "argument --page: must be a whole number from 1 to 1000000000, not '4611686018427387904'"),
    (("search", "employee", "--user", "1", "--limit", "abc"),
     "argument --limit: must be a whole number from 1 to 1000, not 'abc' (see dbplus search --help)"),
    (("search", "employee", "--user", "1", "--where", "[" * 5000 + "]" * 5000), "--where is nested too deeply"),
    (("search", "employee", "--user", "1", "--where", '"abc"'), "--where must be a JSON object such as"),
    (("search", "employee", "--user", "1", "--where", "[]"), "not a list"),
    (("demo", "--scale", "inf"), "argument --scale: must be a number more than 0 and at most 100, not 'inf'"),
    (("demo", "--scale", "1e300"), "argument --scale: must be a number more than 0 and at most 100"),
    (("search", "--user", "1"), "the following arguments are required: model"),
], ids=["unknown model", "denied", "denied get", "bad filter", "bad JSON", "bad order JSON", "unknown user",
        "huge user", "huge id", "huge page", "limit not a number", "deep filter", "filter not an object",
        "filter a list", "infinite scale", "huge scale", "no model"])
def test_mistakes_end_with_one_line_and_exit_1(dbplus, args, message):
    done = dbplus(*args)
    assert done.returncode == 1 and done.stdout == ""
    assert len(done.stderr.splitlines()) == 1 and done.stderr.startswith(f"dbplus {args[0]}: ")
    assert message in done.stderr


def test_an_order_of_one_name_is_one_item(dbplus):
    one = search_json(dbplus, "employee", "--user", "1", "--order", '"name"')
    listed = search_json(dbplus, "employee", "--user", "1", "--order", '["name", "id"]')
    assert one == listed and [row["name"] for row in one["data"]] == sorted(row["name"] for row in one["data"])


def test_headers_are_display_names_unless_names_are_asked_for(dbplus):
    shown, named = (dbplus("search", "customer", "--user", "4", "--limit", "1", *extra).stdout.splitlines()[0]
                    for extra in ((), ("--names",)))
    assert re.split(r"\s{2,}", shown.strip()) == ["ID", "Code", "Name", "City", "Department", "Department name",
                                                  "Account owner", "Account owner name", "Account owner code"]
    assert re.split(r"\s{2,}", named.strip()) == ["id", "code", "name", "city", "orgId", "org.name", "ownerId",
                                                  "own.name", "own.code"]


def test_the_command_states_the_demos_defaults_and_bound():
    from ornivell.db import demo
    from ornivell.db.cli import setup

    assert (setup.DEFAULT_SCALE, setup.DEFAULT_SEED, setup.MAX_SCALE) == (
        demo.DEFAULT_SCALE, demo.DEFAULT_SEED, demo.MAX_SCALE)


def test_help_loads_neither_the_database_layer_nor_the_extension():
    probe = ("import sys\nfrom ornivell.db.cli import main\ntry:\n    main(['search', '--help'])\n"
             "except SystemExit:\n    pass\nprint(sorted({m.split('.')[0] for m in sys.modules} & "
             "{'sqlalchemy', 'openpyxl', 'pymysql', 'psycopg'}), 'ornivell.db._dbplus' in sys.modules)")
    done = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, timeout=60)
    assert done.stdout.splitlines()[-1] == "[] False"


# what neither a search on SQLite nor the library's import uses: the other
# engines' dialects and drivers, the export's writer, other commands' parts
_UNUSED_BY_A_SEARCH = ("sqlalchemy.dialects.mysql", "sqlalchemy.dialects.postgresql", "pymysql", "psycopg",
                       "xlsxwriter", "jsonschema", "yaml", "starlette", "ornivell.db.demo", "ornivell.db.server")


@pytest.mark.parametrize("code", [
    "from ornivell.db.cli import main\nassert main(['search', 'employee', '--user', '1', '--limit', '5', '--db', URL]) == 0",
    "import ornivell.db._dbplus\nfrom ornivell.db.db import Database",
], ids=["search", "library"])
def test_only_what_is_used_is_loaded(dbplus, code):
    probe = (f"import sys\nURL = {dbplus.url!r}\n{code}\n"
             f"print(sorted({{n for n in {_UNUSED_BY_A_SEARCH!r} for m in sys.modules if (m + '.').startswith(n + '.')}}))")
    done = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, timeout=60,
                          cwd=dbplus.workdir)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1] == "[]"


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
