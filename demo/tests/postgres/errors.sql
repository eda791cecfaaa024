-- Errors and notices as the server reports them.
selec 1;
SELECT nosuch;
SELECT 1 +;
CREATE TABLE t (id int PRIMARY KEY, v text CHECK (v <> ''));
INSERT INTO t VALUES (1, 'a');
INSERT INTO t VALUES (1, 'b');
INSERT INTO t VALUES (2, '');
SELECT * FROM t WHERE idd = 1;
SELECT 1 / 0;
SELECT 'abc'::integer;
SELECT id,
       v,
       nosuch
  FROM t;
SELECT 'a long line to make the caret move along the statement', 'and more text here', nosuch_column_far_along FROM t;
SELECT nosuch_column_at_the_start, 'a long line to make the caret move along the statement', 'and more text here, ever more' FROM t;
DO $$ BEGIN RAISE NOTICE 'a notice: %', 42; END $$;
DO $$ BEGIN RAISE WARNING 'a warning' USING DETAIL = 'some detail', HINT = 'a hint'; END $$;
DO $$ BEGIN RAISE EXCEPTION 'failed here' USING DETAIL = 'the detail', HINT = 'the hint'; END $$;
DROP TABLE IF EXISTS nosuch;
CREATE TABLE IF NOT EXISTS t (id int);
\set VERBOSITY verbose
SELECT nosuch FROM t;
\set VERBOSITY terse
SELECT nosuch FROM t;
\set VERBOSITY default
SELECT 1 AS still_here;
