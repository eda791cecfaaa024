-- The server ends the session: said as psql says it, and the script ends with status 2.
SELECT 1 AS before;
SELECT pg_terminate_backend(pg_backend_pid());
SELECT 2 AS never;
