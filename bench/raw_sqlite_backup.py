#!/usr/bin/env python3
"""The baseline of the backup bench: one book's rows through SQLite alone (the system library the
host uses), as JSON + gzip into a file and back by a wipe and inserts, with no bridge and no page.

  raw_sqlite_backup.py DATABASE BOOK_ID RUNS

Reads DATABASE, restores into a copy of it (the schema's triggers included, the host's search
function stood in for by the same table of capitals), and prints one JSON line of medians in ms.
"""

import gzip
import json
import os
import sqlite3
import statistics
import sys
import tempfile
import time

CAPITALS = {c: c + 32 for c in range(ord("A"), ord("Z") + 1)}
CAPITALS.update({c: c + 32 for c in range(0x0410, 0x0430)})
CAPITALS[0x0401] = 0x0451


def fold(text):
    return None if text is None else str(text).translate(CAPITALS)


def book_tables(db):
    names = [r[0] for r in db.execute(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL%' "
        "AND name NOT LIKE 'sqlite%' AND name NOT LIKE '%fts%' AND name NOT LIKE 'transaction_search%'")]
    out = []
    for name in names:
        columns = [r[1] for r in db.execute(f'PRAGMA table_info("{name}")')]
        if "book_id" in columns and name not in ("sync_event", "sync_dead_letter"):
            out.append((name, columns))
    return out


def backup(db, book_id, path):
    tables = book_tables(db)
    parts = []
    for name, columns in tables:
        pairs = ", ".join(f"'{c}', \"{c}\"" for c in columns)
        text = db.execute(
            f'SELECT json_group_array(json_object({pairs})) FROM "{name}" WHERE book_id = ?', (book_id,)
        ).fetchone()[0]
        parts.append(f'"{name}":{text}')
    data = gzip.compress(("{" + ",".join(parts) + "}").encode(), 6)
    with open(path, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())


def restore(db, book_id, path):
    with open(path, "rb") as f:
        doc = json.loads(gzip.decompress(f.read()))
    db.execute("BEGIN")
    for name in doc:
        if name != "book":
            db.execute(f'DELETE FROM "{name}" WHERE book_id = ?', (book_id,))
    for name, rows in doc.items():
        if not rows or name == "book":
            continue
        columns = list(rows[0].keys())
        sql = f'INSERT INTO "{name}" ({", ".join(chr(34) + c + chr(34) for c in columns)}) VALUES ({", ".join("?" * len(columns))})'
        db.executemany(sql, [tuple(r[c] for c in columns) for r in rows])
    db.execute("COMMIT")


def main():
    source, book_id, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    folder = tempfile.mkdtemp(prefix="quorva-raw-")
    copy_path = os.path.join(folder, "copy.sqlite")
    file_path = os.path.join(folder, "backup.json.gz")
    src = sqlite3.connect(source)
    copy = sqlite3.connect(copy_path, isolation_level=None)
    src.backup(copy)
    src.close()
    copy.create_function("normalize_search_text", 1, fold, deterministic=True)
    copy.execute("PRAGMA journal_mode = WAL")
    copy.execute("PRAGMA synchronous = NORMAL")
    backups, restores = [], []
    for _ in range(runs):
        t0 = time.perf_counter()
        backup(copy, book_id, file_path)
        backups.append((time.perf_counter() - t0) * 1000)
        t0 = time.perf_counter()
        restore(copy, book_id, file_path)
        restores.append((time.perf_counter() - t0) * 1000)
    copy.close()
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    os.rmdir(folder)
    print(json.dumps({"backup": statistics.median(backups), "restore": statistics.median(restores)}))


main()
