-- Transaction blocks, an error in one, AUTOCOMMIT and ON_ERROR_ROLLBACK.
CREATE TABLE acct (id int PRIMARY KEY, amount int);
BEGIN;
INSERT INTO acct VALUES (1, 100);
INSERT INTO acct VALUES (1, 200);
INSERT INTO acct VALUES (2, 300);
COMMIT;
SELECT count(*) FROM acct;
BEGIN;
INSERT INTO acct VALUES (1, 100);
SAVEPOINT s1;
INSERT INTO acct VALUES (1, 999);
ROLLBACK TO s1;
INSERT INTO acct VALUES (2, 200);
RELEASE s1;
COMMIT;
SELECT * FROM acct ORDER BY id;
\set AUTOCOMMIT off
INSERT INTO acct VALUES (3, 300);
ROLLBACK;
SELECT count(*) FROM acct;
INSERT INTO acct VALUES (4, 400);
COMMIT;
\set ON_ERROR_ROLLBACK on
INSERT INTO acct VALUES (5, 500);
INSERT INTO acct VALUES (5, 555);
INSERT INTO acct VALUES (6, 600);
COMMIT;
SELECT * FROM acct ORDER BY id;
\set ON_ERROR_ROLLBACK off
\set AUTOCOMMIT on
START TRANSACTION;
SELECT 1 / 0;
SELECT 1;
END;
ROLLBACK;
VACUUM acct;
-- DDL is the transaction's too, and so is an AUTOCOMMIT turned back on inside one.
BEGIN;
CREATE TABLE undone (i int);
ROLLBACK;
SELECT * FROM undone;
\set AUTOCOMMIT off
INSERT INTO acct VALUES (7, 700);
\set AUTOCOMMIT on
INSERT INTO acct VALUES (8, 800);
ROLLBACK;
SELECT count(*) FROM acct WHERE id > 6;
-- interactive: only at the prompt, not in a file.
\set ON_ERROR_ROLLBACK interactive
BEGIN;
INSERT INTO acct VALUES (1, 1);
INSERT INTO acct VALUES (9, 900);
COMMIT;
SELECT count(*) FROM acct WHERE id = 9;
\set ON_ERROR_ROLLBACK on
BEGIN;
SAVEPOINT mine;
INSERT INTO acct VALUES (1, 1);
ROLLBACK TO mine;
INSERT INTO acct VALUES (10, 1000);
COMMIT;
SELECT id FROM acct WHERE id = 10;
-- Left open at the end: the server rolls it back.
BEGIN;
INSERT INTO acct VALUES (11, 1100);
