-- Values of every shape: NULL, wide, several lines, numbers, dates.
SELECT NULL AS nothing, '' AS empty, 'x' AS one;
SELECT repeat('wide ', 30) AS wide, 1 AS n;
SELECT E'first\nsecond\nthird' AS lines, E'a\tb' AS tab, 'end' AS e;
SELECT E'x\ny' AS "two words", 'z' AS "UPPER";
SELECT 1::smallint AS s, 2::integer AS i, 3::bigint AS b, 1.5::real AS r, 2.25::double precision AS d, 12345.678::numeric(10,3) AS num, 12.5::money AS m;
SELECT -7 AS neg, 1e10::float8 AS big, 'NaN'::numeric AS nan, 0.1 + 0.2 AS sum;
SELECT DATE '2024-02-29' AS d, TIME '13:45:00' AS t, TIMESTAMP '2024-01-02 03:04:05.678' AS ts, INTERVAL '1 day 2 hours' AS iv;
SELECT TIMESTAMPTZ '2024-01-02 03:04:05+00' AT TIME ZONE 'UTC' AS utc;
SELECT true AS yes, false AS no, NULL::boolean AS unknown;
SELECT ARRAY[1, 2, 3] AS arr, '{"k": [1, 2]}'::jsonb AS js, '\x0102'::bytea AS bytes;
SELECT 'café' AS word, '日本語' AS wide_chars, length('日本語') AS len, 'é' AS combining;
SELECT g AS n, g * g AS square, repeat('*', g) AS bar FROM generate_series(1, 12) AS g;
SELECT 42 AS "the answer", 'left' AS "l", 3.14159 AS "pi";
SELECT oid::int > 0 AS has_oid, 'x'::name AS nm FROM pg_class WHERE relname = 'pg_class';
