// SPDX-License-Identifier: Apache-2.0
// Which symbol version each export carries is decided by tavin.map alone:
// each node names every symbol it holds. tavin.h and docs/native-consumers.md tell a consumer the same, and
// drift from it the moment a symbol is added to a node and not to them; so
// both are read here and held to the map and to tests/linkage/exports.txt,
// the list of every export.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const std::filesystem::path checkout = TAVIN_SOURCE_DIR;
constexpr const char *jni_prefix = "Java_org_orlet_jni_ShellManager_";

std::string source_text(const char *relative) {
    std::ifstream in(checkout / relative, std::ios::binary);
    if (!in) ADD_FAILURE() << "cannot read " << (checkout / relative);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string trimmed(const std::string &s) {
    const size_t first = s.find_first_not_of(" \t");
    return first == std::string::npos ? "" : s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string joined(const std::set<std::string> &names) {
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : " ") + name;
    return text.empty() ? "(none)" : text;
}

// The version nodes in their order, each with the names it gives one by
// one (globs left out).
struct node {
    std::string version;
    std::set<std::string> named;
};

std::vector<node> map_nodes() {
    const std::string map =
        std::regex_replace(source_text("src/main/jni/tavin.map"), std::regex("/\\*[\\s\\S]*?\\*/"), "");
    const std::regex opening("^(TAVIN_[0-9.]+) *\\{");
    std::vector<node> nodes;
    bool inside = false;
    std::istringstream lines(map);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, opening)) {
            nodes.push_back({m[1], {}});
            inside = true;
        } else if (line.starts_with("}")) {
            inside = false;
        } else if (const std::string word = trimmed(line);
                   inside && word.ends_with(";") && word.find('*') == std::string::npos) {
            nodes.back().named.insert(word.substr(0, word.size() - 1));
        }
    }
    return nodes;
}

std::set<std::string> every_export() {
    std::set<std::string> names;
    std::istringstream lines(source_text("tests/linkage/exports.txt"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != '#') names.insert(trimmed(line));
    }
    return names;
}

// Each export's version: the node's that names it. One that no node names
// is not exported at all, which the linkage test reports.
std::map<std::string, std::string> version_of_each() {
    std::map<std::string, std::string> versions;
    const std::set<std::string> exports = every_export();
    for (const node &n : map_nodes()) {
        for (const std::string &name : n.named) {
            if (exports.contains(name)) versions[name] = n.version;
        }
    }
    return versions;
}

// Each exported declaration of tavin.h with the comment nearest above it,
// which is its contract (the logging functions share one).
std::map<std::string, std::string> header_contracts() {
    std::map<std::string, std::string> contracts;
    std::istringstream lines(source_text("src/main/jni/tavin.h"));
    std::string comment;
    std::string declaration;
    bool in_comment = false;
    const std::regex name_before_parenthesis("([A-Za-z_][A-Za-z0-9_]*) *\\(");
    const std::regex name_before_semicolon("([A-Za-z_][A-Za-z0-9_]*) *;");
    for (std::string line; std::getline(lines, line);) {
        const size_t opens = line.find("/*");
        if (!in_comment && opens != std::string::npos) {
            comment.clear();
            in_comment = true;
        }
        if (in_comment) {
            comment += line.substr(opens == std::string::npos ? 0 : opens) + "\n";
            in_comment = line.find("*/") == std::string::npos;
            continue;
        }
        if (declaration.empty() && !line.starts_with("TAVIN_EXPORT ") &&
            !line.starts_with("TAVIN_NORETURN TAVIN_EXPORT "))
            continue;
        declaration += line + " ";
        if (line.find(';') == std::string::npos) continue;
        std::smatch m;
        if (std::regex_search(declaration, m, name_before_parenthesis) ||
            std::regex_search(declaration, m, name_before_semicolon)) {
            contracts[m[1]] = comment;
        }
        declaration.clear();
    }
    return contracts;
}

} // namespace

TEST(Versions, TheHeaderNamesTheVersionOfEveryEntryAddedAfterTheFirst) {
    const std::map<std::string, std::string> versions = version_of_each();
    ASSERT_FALSE(versions.empty()) << "no version node in tavin.map";
    const std::string first = map_nodes().front().version;
    const std::map<std::string, std::string> contracts = header_contracts();
    std::set<std::string> plain_exports;
    for (const auto &[name, version] : versions) {
        if (!name.starts_with(jni_prefix)) plain_exports.insert(name);
    }
    std::set<std::string> declared;
    for (const auto &[name, comment] : contracts)
        declared.insert(name);
    EXPECT_EQ(joined(declared), joined(plain_exports)) << "tavin.h declares every plain export and nothing else";

    std::set<std::string> wrong;
    for (const auto &[name, comment] : contracts) {
        const auto version = versions.find(name);
        if (version == versions.end()) continue;
        const bool says_a_version = comment.find("Since TAVIN_") != std::string::npos;
        const bool says_its_own = comment.find("Since " + version->second + ".") != std::string::npos;
        if (version->second == first ? says_a_version : !says_its_own)
            wrong.insert(name + " (" + version->second + ")");
    }
    EXPECT_EQ(joined(wrong), "(none)")
        << "each of these should say \"Since <its version>.\" in its contract if it came after " << first
        << ", and no version if it did not";
}

TEST(Versions, TheConsumersPageListsWhatEachNodeHolds) {
    const std::map<std::string, std::string> versions = version_of_each();
    ASSERT_FALSE(versions.empty()) << "no version node in tavin.map";
    std::map<std::string, std::set<std::string>> held;
    for (const auto &[name, version] : versions)
        held[version].insert(name);

    // A row of the page's table: | `<version>` | JNI entries by method name | plain functions and data |
    std::map<std::string, std::set<std::string>> listed;
    const std::regex quoted("`([^`]+)`");
    std::istringstream lines(source_text("docs/native-consumers.md"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("| `TAVIN_")) continue;
        std::vector<std::string> cells;
        std::istringstream row(line.substr(1));
        for (std::string cell; std::getline(row, cell, '|');)
            cells.push_back(cell);
        ASSERT_GE(cells.size(), 3U) << line;
        std::smatch version;
        ASSERT_TRUE(std::regex_search(cells[0], version, quoted)) << line;
        std::set<std::string> &names = listed[version[1]];
        for (size_t column = 1; column <= 2; ++column) {
            for (std::sregex_iterator it(cells[column].begin(), cells[column].end(), quoted), end; it != end; ++it)
                names.insert(column == 1 ? jni_prefix + (*it)[1].str() : (*it)[1].str());
        }
    }
    std::set<std::string> versions_held;
    std::set<std::string> versions_listed;
    for (const auto &[version, names] : held)
        versions_held.insert(version);
    for (const auto &[version, names] : listed)
        versions_listed.insert(version);
    EXPECT_EQ(joined(versions_listed), joined(versions_held)) << "a row for each node of tavin.map";
    for (const auto &[version, names] : held)
        EXPECT_EQ(joined(listed[version]), joined(names)) << "the row of " << version;
}
