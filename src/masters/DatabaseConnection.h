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

    // The location as it may be shown and logged: without a password.
    static QString displayName(const QString &location);

    // Whether open() may make what it does not find. Only "tarvinex init"
    // makes databases: a mistyped location must fail, not start an empty one.
    enum class Missing { Refuse, Create };

    // Opens the database at location. A missing SQLite file, or a missing
    // schema on a server, is refused, or created when create says so; a file
    // that is not an SQLite database is refused and left untouched. On a
    // server, the station's schema is selected.
    bool open(const QString &location, Missing missing = Missing::Refuse);
    // Fails, naming the database and what to do, unless it has every master
    // table: a database that only "tarvinex init" would have made.
    bool checkTables();
    // Opens one of the station's databases for use. A file must be one init
    // made, tables and all. On a server the station's schema and its tables
    // are made on first use, as a shop chain's set-up has always relied on;
    // the server's database itself is never made, so a mistyped one fails.
    using TableMaker = bool (*)(QSqlDatabase &, QString *);
    bool openForStation(const QString &location, TableMaker createTables);
    void close();

    Engine engine() const { return m_engine; }
    // Whether the last open failed because the server could not be reached
    // or refused the login: something that may come right by itself, unlike
    // a wrong location.
    bool unreachable() const { return m_unreachable; }
    // What the last openForStation made on a server (a schema, the master
    // tables), as a line for the operator, naming server and schema; empty
    // when it made nothing. A mistyped schema shows at once this way.
    QString made() const { return m_made; }
    // The schema the last open made on a server; empty when it made none.
    QString madeSchema() const { return m_madeSchema; }
    QSqlDatabase &database() { return m_db; }
    QString error() const { return m_error; }

private:
    bool openSqlite(const QString &path, Missing missing);
    bool openServer(const QString &uri, Missing missing);
    static QString notMadeByInit(const QString &location, const QString &what);
    bool schemaExists(const QString &schema, bool *exists);

    QString m_name;
    QString m_location;
    QSqlDatabase m_db;
    Engine m_engine = Engine::SQLite;
    QString m_error;
    QString m_made;
    QString m_madeSchema;
    bool m_unreachable = false;
};
