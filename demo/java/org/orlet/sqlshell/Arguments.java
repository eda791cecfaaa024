// SPDX-License-Identifier: Apache-2.0
package org.orlet.sqlshell;

import java.util.ArrayList;
import java.util.List;

/**
 * A backslash command's arguments as psql splits them: at blanks, except inside single quotes,
 * where {@code ''} is one quote and {@code \n}, {@code \t} and {@code \\} are what they mean in
 * psql; quotes themselves go.
 */
final class Arguments {
    private Arguments() {}

    static List<String> split(String text) {
        List<String> words = new ArrayList<>();
        StringBuilder word = null;
        boolean quoted = false;
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (quoted) {
                if (c == '\'' && i + 1 < text.length() && text.charAt(i + 1) == '\'') {
                    word.append('\'');
                    i++;
                } else if (c == '\'') {
                    quoted = false;
                } else if (c == '\\' && i + 1 < text.length()) {
                    char next = text.charAt(++i);
                    word.append(next == 'n' ? '\n' : next == 't' ? '\t' : next);
                } else {
                    word.append(c);
                }
            } else if (Character.isWhitespace(c)) {
                if (word != null) {
                    words.add(word.toString());
                    word = null;
                }
            } else {
                if (word == null) {
                    word = new StringBuilder();
                }
                if (c == '\'') {
                    quoted = true;
                } else {
                    word.append(c);
                }
            }
        }
        if (word != null) {
            words.add(word.toString());
        }
        return words;
    }
}
