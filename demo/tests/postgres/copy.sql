-- \copy both ways: files, standard output, the lines that follow.
CREATE TABLE c (id int, name text, note text);
INSERT INTO c VALUES (1, 'one', NULL), (2, 'two, with comma', E'tab\there'), (3, 'three', 'x');
\copy c to 'c.txt'
\copy c to 'c.csv' csv header
\copy c to stdout
\copy c to stdout with (format csv, header)
\copy (SELECT id, name FROM c WHERE id > 1) to stdout csv
TRUNCATE c;
\copy c from 'c.txt'
\copy c (id, name, note) from 'c.csv' csv header
SELECT * FROM c ORDER BY id, name;
\copy c from stdin
7	seven	\N
8	eight	note
\.
\copy c from stdin csv
9,nine,
\.
SELECT count(*) FROM c;
\copy c from 'nosuch.txt'
-- Lines the server refuses: its own words, the line and the column named.
\copy c from stdin
10	ten	x
eleven	11	y
\.
\copy c from stdin
12	twelve
\.
\copy c from stdin csv
13,"quoted, with comma","and ""quotes"""
\.
\copy c to stdout csv
\copy c (id, name) to stdout with (format csv, header, delimiter ';', null 'NULL')
