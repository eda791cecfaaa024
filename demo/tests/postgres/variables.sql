-- Variables, \gset and \if.
\set n 3
\set word 'it''s'
SELECT :n AS n, :'word' AS word, :"word" IS NULL AS quoted_name_fails;
SELECT :n * 2 AS twice;
SELECT 7 AS seven, 'x' AS letter \gset
\echo :seven :letter
SELECT 10 AS a, 20 AS b \gset v_
\echo :v_a :v_b
SELECT 1 WHERE false \gset
SELECT g FROM generate_series(1, 2) g \gset
\if :seven
\echo seven is true
\else
\echo not here
\endif
SELECT :seven > 5 AS big \gset
\if :big
SELECT 'big' AS size;
\elif true
SELECT 'not big' AS size;
\endif
\if :{?nosuch}
\echo set
\else
\echo nosuch is not set
\endif
\echo :DBNAME :USER
