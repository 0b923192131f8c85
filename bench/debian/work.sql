-- bench/debian workload for sqlite3: 100,000 generated rows in an
-- in-memory database, then aggregates, a sort, an index and lookups
-- through it, a join and an update; every query prints a short result.
CREATE TABLE t(id INTEGER PRIMARY KEY, grp INTEGER, name TEXT, val REAL);
WITH RECURSIVE n(i, x) AS (
  SELECT 1, 12345
  UNION ALL
  SELECT i + 1, (x * 1103515245 + 12345) % 2147483648 FROM n WHERE i < 100000
)
INSERT INTO t SELECT i, x % 97, printf('n%06d', x % 1000003), (x % 10007) / 7.0 FROM n;
SELECT count(*), sum(grp), count(DISTINCT name), printf('%.4f', sum(val)) FROM t;
SELECT grp, count(*), printf('%.4f', avg(val)), min(name), max(name)
  FROM t GROUP BY grp ORDER BY count(*) DESC, grp LIMIT 5;
SELECT id, name FROM t ORDER BY name DESC, id LIMIT 3;
SELECT sum(length(group_concat)) FROM
  (SELECT group_concat(name, ',') AS group_concat FROM t GROUP BY grp);
CREATE INDEX t_name ON t(name);
CREATE INDEX t_grp_val ON t(grp, val);
WITH RECURSIVE q(i, x) AS (
  SELECT 1, 777
  UNION ALL
  SELECT i + 1, (x * 69069 + 1) % 4294967296 FROM q WHERE i < 20000
)
SELECT count(*), sum(t.id) FROM q JOIN t ON t.name = printf('n%06d', q.x % 1000003);
SELECT grp, printf('%.4f', max(val)) FROM t WHERE grp BETWEEN 10 AND 14 GROUP BY grp;
CREATE TABLE g AS SELECT grp, count(*) AS c, sum(val) AS s FROM t GROUP BY grp;
SELECT count(*), sum(t.id * g.c) % 1000000007 FROM t JOIN g USING (grp) WHERE t.val > g.s / g.c;
UPDATE t SET val = val * 2 WHERE id % 3 = 0;
SELECT printf('%.4f', sum(val)), total_changes() FROM t;
SELECT sum(r * id) % 1000000007 FROM
  (SELECT id, row_number() OVER (ORDER BY val, name, id) AS r FROM t WHERE grp < 20);
