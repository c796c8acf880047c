#!/usr/bin/env python3
"""Puts the demo product's sample rows into its tables. The tables themselves are made
from the structure description by `kvrpack table check --update` (demo/CMakeLists.txt), so
they are exactly what the wizard's table checker expects; this script only adds rows, with
bound values. Usage: fill_tables.py FOLDER"""
import os
import sqlite3
import sys

ROWS = {
    "clients": (
        ("id", "name", "city"),
        [(1, "ООО «Вектор»", "Москва"), (2, "АО «Север»", "Мурманск"), (3, "ИП Орлов", "Казань")],
    ),
    "reports": (
        ("id", "title", "period"),
        [(1, "Оборот по клиентам", "2026-11"), (2, "Задолженность", "2026-11")],
    ),
}


def quote(name: str) -> str:
    return '"' + name.replace('"', '""') + '"'


def main() -> None:
    folder = sys.argv[1]
    for table, (columns, rows) in ROWS.items():
        db = sqlite3.connect(os.path.join(folder, table + ".dat"))
        names = ", ".join(quote(c) for c in columns)
        marks = ", ".join("?" * len(columns))
        db.executemany(f"INSERT INTO {quote(table)} ({names}) VALUES ({marks})", rows)
        db.commit()
        db.close()


if __name__ == "__main__":
    main()
