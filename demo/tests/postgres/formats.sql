-- Output formats and their options.
CREATE TABLE f (n int, s text, x text);
INSERT INTO f VALUES (1, 'one', NULL), (22, E'two\nlines', 'x'), (333, 'three', '');
\x
SELECT * FROM f ORDER BY n;
SELECT * FROM f WHERE false;
\x off
\pset null (null)
SELECT * FROM f ORDER BY n;
\pset null ''
\pset format unaligned
SELECT * FROM f ORDER BY n;
\pset fieldsep ';'
SELECT * FROM f ORDER BY n;
\pset format csv
SELECT * FROM f ORDER BY n;
\pset format aligned
\t on
SELECT * FROM f ORDER BY n;
SELECT * FROM f WHERE false;
\t off
\pset footer off
SELECT * FROM f ORDER BY n;
\pset footer on
\a
SELECT n, s FROM f ORDER BY n;
\a
\pset format wrapped
SELECT n, s FROM f ORDER BY n;
\pset format aligned
SELECT n, s FROM f ORDER BY n \gx
\x
\t
SELECT * FROM f ORDER BY n;
\t
\x
