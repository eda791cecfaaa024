-- Rows in and out, with their tags.
CREATE TABLE t (a int, b text);
INSERT INTO t VALUES (1, 'one');
INSERT INTO t VALUES (2, 'two'), (3, 'three'), (4, NULL);
UPDATE t SET b = upper(b) WHERE a > 1;
UPDATE t SET b = 'none' WHERE false;
DELETE FROM t WHERE a = 4;
INSERT INTO t VALUES (5, 'five') RETURNING a, b;
UPDATE t SET a = a * 10 WHERE a < 3 RETURNING *;
CREATE TABLE copy_of AS SELECT * FROM t;
SELECT * INTO other FROM t WHERE a > 20;
INSERT INTO copy_of SELECT * FROM t;
SELECT * FROM t ORDER BY a;
SELECT count(*), sum(a), max(b) FROM copy_of;
SELECT a FROM t WHERE false;
DELETE FROM copy_of;
