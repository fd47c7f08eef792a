/*
 * Supplies the SQL that sets up a new database file: the preferences table with a unique index on
 * its key, the people, courses and classes tables the directory cache fills, and three link
 * tables.
 */
#include "store/Schema.h"

namespace dw {

// One string of several semicolon-separated statements, so it must be run as a script rather than
// prepared as one statement.
QString schemaScript()
{
    // Kept byte for byte as the original installations created it.
    return QStringLiteral(
        "CREATE TABLE IF NOT EXISTS preferences ( id INTEGER PRIMARY KEY, key TEXT NOT NULL, value TEXT); "
        "CREATE UNIQUE INDEX idx_preferences_key ON preferences (key);"
        "CREATE TABLE IF NOT EXISTS people ( id INTEGER  PRIMARY KEY, person_pk TEXT, first_name TEXT, "
        "last_name TEXT, preferred_name TEXT, username TEXT, email_1 TEXT, current_grade TEXT, role TEXT, "
        "display_string TEXT );"
        "CREATE TABLE IF NOT EXISTS courses ( id INTEGER  PRIMARY KEY, internal_course_id TEXT, course_id TEXT, "
        "course_name TEXT, subject TEXT, display_string TEXT );"
        "CREATE TABLE IF NOT EXISTS classes ( id INTEGER  PRIMARY KEY, class_pk TEXT, class_id TEXT, "
        "school_level TEXT, course TEXT, description TEXT, display_string TEXT );"
        "CREATE TABLE IF NOT EXISTS quick_links ( id INTEGER  PRIMARY KEY, path TEXT, title TEXT );"
        "CREATE TABLE IF NOT EXISTS find_query_links ( id INTEGER  PRIMARY KEY, path TEXT, title TEXT );"
        "CREATE TABLE IF NOT EXISTS new_query_links ( id INTEGER  PRIMARY KEY, path TEXT, title TEXT );");
}

} // namespace dw
