#!/usr/bin/env python3
"""Makes the demo product's tables: one SQLite file per table, named as the dataset
(clients.dat), holding one SQL table named after the file. Usage: make_tables.py OUTDIR"""
import os
import sqlite3
import sys

TABLES = {
    "clients": (
        "id INTEGER PRIMARY KEY, name TEXT, city TEXT",
        [(1, "ООО «Вектор»", "Москва"), (2, "АО «Север»", "Мурманск"), (3, "ИП Орлов", "Казань")],
    ),
    "reports": (
        "id INTEGER PRIMARY KEY, title TEXT, period TEXT",
        [(1, "Оборот по клиентам", "2026-11"), (2, "Задолженность", "2026-11")],
    ),
}


def main() -> None:
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, (columns, rows) in TABLES.items():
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
