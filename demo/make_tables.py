#!/usr/bin/env python3
"""Makes the demo product's tables: one SQLite file per table, named as the dataset
(clients.dat), holding one SQL table named after the file. Usage: make_tables.py OUTDIR
[update]: the install's tables, or with "update" the tables the demo update brings."""
import os
import sqlite3
import sys

CLIENTS = [(1, "ООО «Вектор»", "Москва"), (2, "АО «Север»", "Мурманск"), (3, "ИП Орлов", "Казань")]

TABLES = {
    "clients": ("id INTEGER PRIMARY KEY, name TEXT, city TEXT", CLIENTS),
    "reports": (
        "id INTEGER PRIMARY KEY, title TEXT, period TEXT",
        [(1, "Оборот по клиентам", "2026-11"), (2, "Задолженность", "2026-11")],
    ),
}

# The update: a table the installed copy does not have, and the clients table in the new
# version of its dataset (one client more).
UPDATE_TABLES = {
    "clients": (
        "id INTEGER PRIMARY KEY, name TEXT, city TEXT",
        CLIENTS + [(4, "ООО «Полюс»", "Норильск")],
    ),
    "regions": (
        "id INTEGER PRIMARY KEY, name TEXT",
        [(1, "Центральный"), (2, "Северо-Западный"), (3, "Приволжский")],
    ),
}


def main() -> None:
    out = sys.argv[1]
    tables = UPDATE_TABLES if len(sys.argv) > 2 and sys.argv[2] == "update" else TABLES
    os.makedirs(out, exist_ok=True)
    for name, (columns, rows) in tables.items():
        path = os.path.join(out, name + ".dat")
        if os.path.exists(path):
            os.remove(path)
        db = sqlite3.connect(path)
        db.execute("PRAGMA journal_mode=DELETE")
        db.execute(f'CREATE TABLE "{name}" ({columns})')
        marks = ", ".join("?" * len(rows[0]))
        db.executemany(f'INSERT INTO "{name}" VALUES ({marks})', rows)
        db.commit()
        db.close()


if __name__ == "__main__":
    main()
