// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.sql.Connection;
import java.sql.DatabaseMetaData;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.time.LocalDate;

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

    private static void fillCustomers(Connection db) throws SQLException {
        LocalDate opened = LocalDate.of(2019, 1, 1);
        try (PreparedStatement insert =
                db.prepareStatement("INSERT INTO customers VALUES (?, ?, ?, ?, ?, ?, ?)")) {
            for (int id = 1; id <= CUSTOMERS; id++) {
                String first = pick(FIRST, id * 7);
                String last = pick(LAST, id * 11 + id / 5);
                String city = pick(CITIES, id * 5 + id / 3);
                insert.setInt(1, id);
                insert.setString(2, first + " " + last);
                insert.setString(3, city);
                insert.setString(4, (first + "." + last + id).toLowerCase() + "@example.org");
                insert.setString(5, (id % 97 + 1) + " " + pick(STREETS, id * 3) + ", " + city);
                insert.setObject(6, opened.plusDays((id * 37L) % 2190));
                insert.setString(7, id % 4 == 0 ? null : pick(NOTES, id));
                insert.addBatch();
                if (id % 1000 == 0) {
                    insert.executeBatch();
                }
            }
            insert.executeBatch();
        }
    }

    private static void fillOrders(Connection db) throws SQLException {
        LocalDate first = LocalDate.of(2024, 1, 1);
        try (PreparedStatement insert =
                db.prepareStatement("INSERT INTO orders VALUES (?, ?, ?, ?, ?, ?)")) {
            int total = CUSTOMERS * ORDERS_PER_CUSTOMER;
            for (int id = 1; id <= total; id++) {
                insert.setInt(1, id);
                insert.setInt(2, (id * 7919) % CUSTOMERS + 1);
                insert.setObject(3, first.plusDays((id * 13L) % 366));
                insert.setString(4, pick(ITEMS, id * 3 + id / 7));
                insert.setInt(5, id % 5 + 1);
                insert.setBigDecimal(6, java.math.BigDecimal.valueOf((id * 7907L) % 100_000, 2));
                insert.addBatch();
                if (id % 1000 == 0) {
                    insert.executeBatch();
                }
            }
            insert.executeBatch();
        }
    }

    private static String pick(String[] values, int n) {
        return values[Math.floorMod(n, values.length)];
    }
}
