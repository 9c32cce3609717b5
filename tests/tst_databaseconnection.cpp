#include "TestDatabases.h"
#include "masters/DatabaseConnection.h"
#include "masters/MasterSchema.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

class TestDatabaseConnection : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    static QStringList keysInOrder(QSqlDatabase &db)
    {
        QSqlQuery query(db);
        QStringList keys;
        if (!query.exec(
                QStringLiteral("SELECT \"分類コード\" FROM \"BUNMAS\" ORDER BY \"分類コード\""))) {
            keys.append(query.lastError().text());
            return keys;
        }
        while (query.next())
            keys.append(query.value(0).toString());
        return keys;
    }

    static bool insertKey(QSqlDatabase &db, const QString &terminal, const QString &key)
    {
        QSqlQuery insert(db);
        insert.prepare(
            QStringLiteral("INSERT INTO \"BUNMAS\" (\"端末ID\", \"分類コード\") VALUES (?, ?)"));
        insert.addBindValue(terminal);
        insert.addBindValue(key);
        return insert.exec();
    }

public:
    static void initMain() { TestDatabases::exitWithoutServer(); }

private Q_SLOTS:
    void keysSortByCodePointOnEveryEngine()
    {
        DatabaseConnection connection;
        QVERIFY2(
            connection.open(TestDatabases::freshLocation(TestDatabases::engine(), m_dir.path()),
                            DatabaseConnection::Missing::Create),
            qPrintable(connection.error()));
        QString error;
        QVERIFY2(MasterSchema::createTerminalTables(connection.database(), &error),
                 qPrintable(error));
        // Created again on a database that has them: nothing changes.
        QVERIFY2(MasterSchema::createTerminalTables(connection.database(), &error),
                 qPrintable(error));

        const QStringList inserted
            = { QStringLiteral("ｱ"), QStringLiteral("a"),   QStringLiteral("ア"),
                QStringLiteral("B"), QStringLiteral("0'1"), QStringLiteral("b "),
                QStringLiteral("b") };
        for (const QString &key : inserted)
            QVERIFY(insertKey(connection.database(), QStringLiteral("0001"), key));
        QCOMPARE(keysInOrder(connection.database()),
                 QStringList({ "0'1", "B", "a", "b", "b ", "ア", "ｱ" }));
        // One row per terminal and key, padding included in the key.
        QVERIFY(!insertKey(connection.database(), QStringLiteral("0001"), QStringLiteral("b ")));
        QVERIFY(insertKey(connection.database(), QStringLiteral("0002"), QStringLiteral("b ")));
    }

    // An SQLite file is opened without creating it through a URI: a path
    // with the URI's own characters still opens the same file.
    void pathsWithUriCharactersOpenTheirFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a b#1?mode=ro&%41 マスタ.db"));
        QVERIFY(TestDatabases::make(path, TestDatabases::Tables::Terminal));
        DatabaseConnection connection;
        QVERIFY2(connection.open(path), qPrintable(connection.error()));
        QVERIFY2(connection.checkTables(), qPrintable(connection.error()));
        QVERIFY(insertKey(connection.database(), QStringLiteral("0001"), QStringLiteral("k")));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
                 QStringList { QFileInfo(path).fileName() });
    }

    void schemasKeepStationsApart()
    {
        if (TestDatabases::engine() != TestDatabases::PostgreSQL)
            QSKIP("on the server: tst_databaseconnection_postgresql");
        DatabaseConnection shop1;
        DatabaseConnection shop2;
        const QString suffix = QString::number(QCoreApplication::applicationPid());
        QVERIFY2(shop1.open(TestDatabases::serverLocation(QStringLiteral("shop1_") + suffix),
                            DatabaseConnection::Missing::Create),
                 qPrintable(shop1.error()));
        QVERIFY2(shop2.open(TestDatabases::serverLocation(QStringLiteral("shop2_") + suffix),
                            DatabaseConnection::Missing::Create),
                 qPrintable(shop2.error()));
        QString error;
        QVERIFY(MasterSchema::createTerminalTables(shop1.database(), &error));
        QVERIFY(MasterSchema::createTerminalTables(shop2.database(), &error));
        QVERIFY(insertKey(shop1.database(), QStringLiteral("0001"), QStringLiteral("0100")));
        QCOMPARE(keysInOrder(shop1.database()), QStringList { QStringLiteral("0100") });
        QCOMPARE(keysInOrder(shop2.database()), QStringList());

        // The search path given through the options parameter selects the same schema.
        QUrl url(TestDatabases::serverUri());
        url.setQuery(QStringLiteral("options=-csearch_path%3Dshop1_") + suffix);
        DatabaseConnection viaOptions;
        QVERIFY2(viaOptions.open(url.toString()), qPrintable(viaOptions.error()));
        QCOMPARE(keysInOrder(viaOptions.database()), QStringList { QStringLiteral("0100") });

        // A station's first use makes its schema, and says so once, naming it.
        const QString shop3 = TestDatabases::serverLocation(QStringLiteral("shop3_") + suffix);
        for (const bool first : { true, false }) {
            DatabaseConnection station;
            QVERIFY2(station.openForStation(shop3, MasterSchema::createTerminalTables),
                     qPrintable(station.error()));
            QCOMPARE(station.made().contains(QStringLiteral("スキーマ shop3_") + suffix), first);
        }
    }

    void anUnreachableServerIsReportedWithoutItsPassword()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();

        DatabaseConnection connection;
        const QString uri
            = QStringLiteral("postgresql://shop:s3cret@127.0.0.1:%1/masters").arg(port);
        QVERIFY(!connection.open(uri));
        QVERIFY(connection.unreachable());
        QVERIFY2(connection.error().contains(QStringLiteral("127.0.0.1")),
                 qPrintable(connection.error()));
        QVERIFY2(!connection.error().contains(QStringLiteral("s3cret")),
                 qPrintable(connection.error()));
        QVERIFY(!connection.database().isOpen());
    }

    void malformedServerUrisAreRefused_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::newRow("no host") << "postgresql:///masters";
        QTest::newRow("no database") << "postgresql://shop@127.0.0.1:5432/";
    }
    void malformedServerUrisAreRefused()
    {
        QFETCH(QString, uri);
        DatabaseConnection connection;
        QVERIFY(!connection.open(uri));
        QVERIFY(!connection.error().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDatabaseConnection)
#include "tst_databaseconnection.moc"
