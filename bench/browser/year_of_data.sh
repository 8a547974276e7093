# shellcheck shell=bash
# Sourced by the browser benchmarks: fills a database made by the tool with a year of a busy
# household's data, the same in every benchmark so that their figures compare.
#
#   fill_year_of_data DB ACTIVITIES ROWS
#
# Activities of 1 to 50 points; ROWS completions spread evenly over the last 365 days, oldest first
# (as they would have been recorded), by users 1 to 5 in turn, each for its activity's points.
fill_year_of_data() {
  local db=$1 activities=$2 rows=$3
  sqlite3 "$db" <<SQL
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $activities)
INSERT INTO activities (name, points)
  SELECT (CASE i % 5 WHEN 0 THEN 'Water the plants' WHEN 1 THEN 'Wash the dishes'
          WHEN 2 THEN 'Take out the rubbish' WHEN 3 THEN 'Cook dinner' ELSE 'Hoover the stairs' END)
         || ' ' || i, 1 + (i * 37) % 50 FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $rows - 1)
INSERT INTO history (uid, taskid, time, pointsGained)
  SELECT 1 + (i % 5), a.tid,
         strftime('%Y-%m-%dT%H:%M:%S.000Z', 'now', '-' || (($rows - i) * 31536 / $rows * 1000 - 600) || ' seconds'),
         a.points
  FROM n JOIN activities a ON a.tid = 1 + (i * 7919) % $activities
  ORDER BY i;
COMMIT;
SQL
}
