\set on yes
\if :on
  \echo one
  \if false
    \echo not-two
    SELECT 'not run' AS "x";
    \set unset_in_false 1
  \elif t
    \echo two
  \else
    \echo not-else
  \endif
\elif true
  \echo not-elif-after-true
\else
  \echo not-else-after-true
\endif
\if :{?nope}
  \echo no
\elif 0
  \echo no
\else
  SELECT 'else ran' AS "x";
\endif
\echo :{?unset_in_false}
\if maybe
  \echo no
\endif
\else
\endif
\if on
\else
\elif true
\else
\endif
\if 1
