-- The scorekeeper database. The service reads every table with SELECT *, so the column order
-- below is part of the contract: users(name, password, uid, role), activities(tid, name, points),
-- history(uid, taskid, time, pointsGained).
--
-- STRICT tables refuse a value of the wrong type instead of storing it and failing later when a
-- row is read back. history.time is TEXT on purpose: a date or time declaration would make the
-- service reinterpret the stored text when it lists the history.

-- WAL lets the page's list reads run while a completion is being written, and with the
-- service's synchronous=NORMAL a commit needs no fsync of its own (see the README for the figures).
PRAGMA journal_mode = WAL;

CREATE TABLE users (
  name TEXT NOT NULL UNIQUE,
  password TEXT NOT NULL,  -- an Argon2id hash in libsodium's string form, never the password
  uid INTEGER PRIMARY KEY,
  role TEXT NOT NULL
) STRICT;

CREATE TABLE activities (
  tid INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  points INTEGER NOT NULL
) STRICT;

CREATE TABLE history (
  uid INTEGER NOT NULL,
  taskid INTEGER NOT NULL,
  time TEXT NOT NULL,
  pointsGained INTEGER NOT NULL
) STRICT;

-- Marks the file as ours ("SKDB"), so the tool never writes into somebody else's database.
PRAGMA application_id = 1397441602;
PRAGMA user_version = 1;
