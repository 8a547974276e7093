-- The household layer's tables, beside the service's own (schema version 2). The specified routes
-- never read them; the household routes do. They name activities and users by number, so the
-- triggers below remove or rewrite a row that would otherwise name a removed activity or user:
-- triggers fire whatever the connection's settings, unlike foreign keys.

-- Each activity's repeat rule and who it falls to. An activity without a row does not repeat
-- and falls to anyone.
--   repeat:   'none', 'days' (every `every` days after the last completion) or 'weekdays' (on
--             the days of `weekdays`: bit 0 Monday ... bit 6 Sunday)
--   assign:   'anyone', 'member' (the user `assignee`) or 'turns' (the users of household_turns
--             for this activity, in their order: the next after whoever did it last)
--   since:    the calendar day (YYYY-MM-DD) the rule was set; a repeating chore never done is
--             due from that day
CREATE TABLE household_chores (
  tid INTEGER PRIMARY KEY,
  repeat TEXT NOT NULL CHECK (repeat IN ('none', 'days', 'weekdays')),
  every INTEGER NOT NULL DEFAULT 0 CHECK (every BETWEEN 0 AND 3660),
  weekdays INTEGER NOT NULL DEFAULT 0 CHECK (weekdays BETWEEN 0 AND 127),
  assign TEXT NOT NULL CHECK (assign IN ('anyone', 'member', 'turns')),
  assignee INTEGER,
  since TEXT NOT NULL,
  CHECK ((repeat = 'days') = (every > 0)),
  CHECK ((repeat = 'weekdays') = (weekdays > 0)),
  CHECK ((assign = 'member') = (assignee IS NOT NULL))
) STRICT;

-- The order of turns of an activity assigned in turns.
CREATE TABLE household_turns (
  tid INTEGER NOT NULL,
  place INTEGER NOT NULL,
  uid INTEGER NOT NULL,
  PRIMARY KEY (tid, place),
  UNIQUE (tid, uid)
) STRICT;

-- One row: a number that grows whenever a completion is removed or changed, so that a page which
-- holds the completions up to a position knows its copy is no longer a prefix of the table.
CREATE TABLE household_sync (
  generation INTEGER NOT NULL
) STRICT;
INSERT INTO household_sync (generation) VALUES (1);

-- One row: the highest position (history rowid) any completion ever had. SQLite numbers a new
-- row one above the highest present, so after the newest completion was removed the next one
-- would get its number, and a number read earlier (a page's position, a command in the shell's
-- history) would name another completion. The triggers below give such a row the next unused
-- number instead, inside the insert, so no reader ever sees the reused one.
CREATE TABLE household_positions (
  highest INTEGER NOT NULL
) STRICT;
INSERT INTO household_positions (highest) SELECT coalesce(max(rowid), 0) FROM history;

CREATE TRIGGER household_position_taken AFTER INSERT ON history
  WHEN new.rowid > (SELECT highest FROM household_positions)
BEGIN
  UPDATE household_positions SET highest = new.rowid;
END;

CREATE TRIGGER household_position_reused AFTER INSERT ON history
  WHEN new.rowid <= (SELECT highest FROM household_positions)
BEGIN
  UPDATE history SET rowid = (SELECT highest FROM household_positions) + 1 WHERE rowid = new.rowid;
  UPDATE household_positions SET highest = highest + 1;
END;

CREATE TRIGGER household_completion_removed AFTER DELETE ON history
BEGIN
  UPDATE household_sync SET generation = generation + 1;
END;

-- Only a change of what a completion says counts; household_position_reused below moves a row to
-- a new number within the insert that made it, before anyone can have read it.
CREATE TRIGGER household_completion_changed AFTER UPDATE OF uid, taskid, time, pointsGained ON history
BEGIN
  UPDATE household_sync SET generation = generation + 1;
END;

CREATE TRIGGER household_activity_removed AFTER DELETE ON activities
BEGIN
  DELETE FROM household_chores WHERE tid = old.tid;
  DELETE FROM household_turns WHERE tid = old.tid;
END;

CREATE TRIGGER household_user_removed AFTER DELETE ON users
BEGIN
  UPDATE household_chores SET assign = 'anyone', assignee = NULL WHERE assignee = old.uid;
  DELETE FROM household_turns WHERE uid = old.uid;
  UPDATE household_chores SET assign = 'anyone'
    WHERE assign = 'turns' AND NOT EXISTS (SELECT 1 FROM household_turns t WHERE t.tid = household_chores.tid);
END;
