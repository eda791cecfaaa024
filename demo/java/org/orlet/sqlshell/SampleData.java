// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.sql.Connection;
import java.sql.DatabaseMetaData;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;

/**
 * The tables that the shell starts with: customers, wide enough that a row does not fit a
 * terminal, and their orders. The rows follow from their ids, so every run sees the same data.
 */
final class SampleData {
    static final int CUSTOMERS = 10_000;
    static final int ORDERS_PER_CUSTOMER = 3;

    private static final String[] FIRST = {
        "Grace", "Alan", "Ada", "Edsger", "Barbara", "Donald", "Frances", "Ken", "Margaret",
        "Dennis", "Radia", "Niklaus", "Shafi", "Leslie", "Sophie", "John", "Karen", "Tony",
    };
    private static final String[] LAST = {
        "Hopper", "Turing", "Lovelace", "Dijkstra", "Liskov", "Knuth", "Allen", "Thompson",
        "Hamilton", "Ritchie", "Perlman", "Wirth", "Goldwasser", "Lamport", "Wilson", "Backus",
    };
    private static final String[] CITIES = {
        "Amsterdam", "Rotterdam", "Los Angeles", "Milwaukee", "Zurich", "Cambridge", "Lyon",
        "Porto Alegre", "Kraków", "Osaka", "Nairobi", "Wellington", "Montreal", "Tallinn",
    };
    private static final String[] STREETS = {
        "Harbour Road", "Station Street", "Old Mill Lane", "Canal Side", "Market Square",
        "Long Avenue", "Lighthouse Way", "Orchard Close",
    };
    private static final String[] ITEMS = {
        "box of punched cards", "compiler textbook", "USB-C cable", "mechanical keyboard",
        "terminal emulator licence", "spare VT220 keycaps", "rack of magnetic core memory",
        "printed manual, third edition",
    };
    private static final String[] NOTES = {
        "prefers delivery in the morning, ring the bell twice",
        "pays by invoice at the end of each month",
        "asked for the catalogue of next season in paper form",
        "returns most orders within two weeks, check before shipping",
        "long-standing customer since the first shop opened",
    };

    private SampleData() {}

    /** Creates and fills the tables unless the database holds them already. */
    static void createIfMissing(Connection db) throws SQLException {
        DatabaseMetaData meta = db.getMetaData();
        try (ResultSet tables = meta.getTables(null, null, "CUSTOMERS", null)) {
            if (tables.next()) {
                return;
            }
        }
        boolean autoCommit = db.getAutoCommit();
        db.setAutoCommit(false);
        try (Statement ddl = db.createStatement()) {
            ddl.execute("CREATE TABLE customers (id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL,"
                    + " city VARCHAR(40) NOT NULL, email VARCHAR(80) NOT NULL,"
                    + " address VARCHAR(100) NOT NULL, signed_up DATE NOT NULL,"
                    + " notes VARCHAR(200))");
            ddl.execute("CREATE TABLE orders (id INTEGER PRIMARY KEY,"
                    + " customer_id INTEGER NOT NULL REFERENCES customers (id),"
                    + " ordered_on DATE NOT NULL, item VARCHAR(60) NOT NULL,"
                    + " quantity INTEGER NOT NULL, amount DECIMAL(10, 2) NOT NULL)");
            fillCustomers(db);
            fillOrders(db);
            db.commit();
        } catch (SQLException e) {
            db.rollback();
            throw e;
        } finally {
            db.setAutoCommit(autoCommit);
        }
    }

    /*
     * Each table is filled by one INSERT ... SELECT over SYSTEM_RANGE, computed inside H2: a
     * start of the in-memory shell makes the 40,000 rows, and 40,000 inserts from here took
     * most of it. pick(VALUES, n) is VALUES[n mod length].
     */
    private static void fillCustomers(Connection db) throws SQLException {
        String first = pick(FIRST, "X * 7");
        String last = pick(LAST, "X * 11 + X / 5");
        String city = pick(CITIES, "X * 5 + X / 3");
        try (Statement insert = db.createStatement()) {
            insert.execute("INSERT INTO customers SELECT X, " + first + " || ' ' || " + last + ", "
                    + city + ", LOWER(" + first + " || '.' || " + last
                    + " || X) || '@example.org', "
                    + "(MOD(X, 97) + 1) || ' ' || " + pick(STREETS, "X * 3") + " || ', ' || " + city
                    + ", DATEADD(DAY, MOD(X * 37, 2190), DATE '2019-01-01'), "
                    + "CASE WHEN MOD(X, 4) = 0 THEN NULL ELSE " + pick(NOTES, "X") + " END"
                    + " FROM SYSTEM_RANGE(1, " + CUSTOMERS + ")");
        }
    }

    private static void fillOrders(Connection db) throws SQLException {
        try (Statement insert = db.createStatement()) {
            insert.execute("INSERT INTO orders SELECT X, MOD(X * 7919, " + CUSTOMERS + ") + 1,"
                    + " DATEADD(DAY, MOD(X * 13, 366), DATE '2024-01-01'), "
                    + pick(ITEMS, "X * 3 + X / 7") + ", MOD(X, 5) + 1,"
                    + " CAST(MOD(X * 7907, 100000) AS DECIMAL(10, 2)) / 100"
                    + " FROM SYSTEM_RANGE(1, " + CUSTOMERS * ORDERS_PER_CUSTOMER + ")");
        }
    }

    /** The SQL for VALUES[n mod length], n an expression in X. */
    private static String pick(String[] values, String n) {
        StringBuilder array = new StringBuilder("ARRAY[");
        for (int i = 0; i < values.length; i++) {
            array.append(i == 0 ? "'" : ", '").append(values[i].replace("'", "''")).append('\'');
        }
        return array.append("][MOD(").append(n).append(", ").append(values.length).append(") + 1]")
                .toString();
    }
}
