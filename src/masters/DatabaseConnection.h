#pragma once

#include <QSqlDatabase>
#include <QString>

// One connection to a master database, named uniquely and removed again when
// the object goes, so that every procedure can open its own.
//
// A location is either the path of an SQLite file (the embedded default) or a
// PostgreSQL URI, postgresql://user[:password]@host[:port]/dbname, where a
// "schema" query parameter, or options=-csearch_path=NAME, keeps one
// station's tables apart from another's on a shared server.
class DatabaseConnection
{
public:
    enum class Engine { SQLite, PostgreSQL };

    DatabaseConnection();
    ~DatabaseConnection();
    DatabaseConnection(const DatabaseConnection &) = delete;
    DatabaseConnection &operator=(const DatabaseConnection &) = delete;

    static bool isServerUri(const QString &location);
    // The location as it may be shown and logged: without a password.
    static QString displayName(const QString &location);

    // Opens the database at location. An SQLite file is created when missing;
    // a file that is not an SQLite database is refused and left untouched. On
    // a server, the station's schema is created when missing and selected.
    bool open(const QString &location);
    void close();

    Engine engine() const { return m_engine; }
    QSqlDatabase &database() { return m_db; }
    QString error() const { return m_error; }

private:
    bool openSqlite(const QString &path);
    bool openServer(const QString &uri);

    QString m_name;
    QSqlDatabase m_db;
    Engine m_engine = Engine::SQLite;
    QString m_error;
};
