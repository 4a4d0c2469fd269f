// The update core's marks as the application keeps them: rows of the marks database, one fresh
// database helper per operation, seen by the next process; and the in-memory mark store.

#include "ChildRun.h"
#include "UpdaterAppTestSupport.h"
#include "updater/app/CUpdaterInterfazImplementation.h"

#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

using namespace UpdaterAppTest;

namespace
{
// Both lists are taken by value and sorted on device, type and version, so the order in which a
// listing returns its keys does not matter. Lists of different length compare unequal, so a
// missing, extra or duplicated key fails the check.
bool sameKeys(std::vector<IdUpdate> a, std::vector<IdUpdate> b)
{
    const auto order = [](const IdUpdate& x, const IdUpdate& y) {
        return std::tie(x.IdDisp, x.IdTipoUpd, x.Version) < std::tie(y.IdDisp, y.IdTipoUpd, y.Version);
    };
    std::sort(a.begin(), a.end(), order);
    std::sort(b.begin(), b.end(), order);
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const IdUpdate& x, const IdUpdate& y) {
        return x.IdDisp == y.IdDisp && x.IdTipoUpd == y.IdTipoUpd && x.Version == y.Version;
    });
}

// The second process: reads one mark and lists the kind.
int childMain(const QString& scenario, const QStringList&)
{
    prepareHome();
    CUpdaterInterfazImplementation interfaz(nullptr, nullptr, nullptr);
    if (scenario == "read") {
        MarkDwld2 record{};
        // Device 1, type 2 and this version must stay the key that marksOutliveTheProcess stores
        // in the parent, or the child finds nothing.
        std::uint32_t version = 0x01070000;
        std::uint32_t length = sizeof record;
        childPut("found", interfaz.GetMark(MarkId::DWLD2, 1, 2, &version, &record, &length));
        childPut("lenFile", QString::number(record.LenFile));
        std::vector<IdUpdate> keys;
        interfaz.ListMarks(MarkId::DWLD2, keys);
        childPut("keys", QString::number(keys.size()));
    }
    return 0;
}
} // namespace

// One interface object, built in initTestCase, serves all the cases. They stay independent only
// because init empties the database through wipe before each of them.
class TestUpdateMarks : public QObject
{
    Q_OBJECT

    std::unique_ptr<CUpdaterInterfazImplementation> interfaz;

    // Lists each kind and deletes what it finds by key. DeleteMarks removes the key under every
    // kind, so a key found under an early kind is usually gone before the later ones are listed. A
    // kind left out of this list could carry marks into the next case, which would upset the key
    // counts and the empty-table check.
    void wipe()
    {
        for (MarkId kind : {MarkId::APPLYSTART, MarkId::APPLY, MarkId::APPLY2, MarkId::EXTAPPLY, MarkId::APPLY3,
                            MarkId::DWLD2, MarkId::VERIFY2}) {
            std::vector<IdUpdate> keys;
            interfaz->ListMarks(kind, keys);
            for (const IdUpdate& k : keys) {
                interfaz->DeleteMarks(k.IdDisp, k.IdTipoUpd, k.Version);
            }
        }
    }

private slots:
    void initTestCase()
    {
        prepareHome();
        interfaz = std::make_unique<CUpdaterInterfazImplementation>(nullptr, nullptr, nullptr);
    }

    // Qt Test calls this before each test function and before each data row, so the rows of
    // readOnlyAtTheExpectedSize do not see each other's marks.
    void init() { wipe(); }

    void secondStoreReplacesTheFirst()
    {
        const MarkVerify2 first{3};
        const MarkVerify2 second{6};
        QVERIFY(interfaz->SetMark(MarkId::VERIFY2, 4, 1, 0x010204, &first, sizeof first));
        QVERIFY(interfaz->SetMark(MarkId::VERIFY2, 4, 1, 0x010204, &second, sizeof second));
        MarkVerify2 read{0};
        std::uint32_t version = 0x010204;
        std::uint32_t length = sizeof read;
        QVERIFY(interfaz->GetMark(MarkId::VERIFY2, 4, 1, &version, &read, &length));
        // Reading 6 shows the later data won, and the single key below shows that the second store
        // replaced the row instead of adding one beside it.
        QCOMPARE(read.Code, 6u);
        std::vector<IdUpdate> keys;
        interfaz->ListMarks(MarkId::VERIFY2, keys);
        QCOMPARE(keys.size(), std::size_t(1));
    }

    void readOnlyAtTheExpectedSize_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("found");
        QTest::newRow("a result record") << 2092 << 2092 << true;
        QTest::newRow("an older one-byte record read as a result record") << 1 << 2092 << false;
        QTest::newRow("a result record read as one byte") << 2092 << 1 << false;
        QTest::newRow("no data, none expected") << 0 << 0 << true;
    }

    // A mark is returned only when its stored size equals the length asked for. A shorter or
    // longer record is reported as not found, never cut or padded.
    void readOnlyAtTheExpectedSize()
    {
        QFETCH(int, stored);
        QFETCH(int, expected);
        QFETCH(bool, found);
        QByteArray data(stored, '\0');
        for (int i = 0; i < stored; ++i) {
            // Neighbouring bytes differ (1, 14, 27 and so on), so a shifted or truncated copy
            // would not compare equal.
            data[i] = char(i * 13 + 1);
        }
        QVERIFY(interfaz->SetMark(MarkId::APPLY2, 4, 1, 7, stored ? data.constData() : nullptr, quint32(stored)));
        // The 0x5a fill makes any write visible: after a refused read the buffer must still hold
        // it in full.
        QByteArray buffer(expected, '\x5a');
        std::uint32_t version = 7;
        std::uint32_t length = std::uint32_t(expected);
        QCOMPARE(interfaz->GetMark(MarkId::APPLY2, 4, 1, &version, expected ? buffer.data() : nullptr, &length), found);
        // The length comes back as it was passed in even on a mismatch: with 1 byte stored and
        // 2092 expected it stays 2092, so it does not tell the stored size.
        QCOMPARE(length, std::uint32_t(expected));
        QCOMPARE(buffer, found ? data : QByteArray(expected, '\x5a'));
    }

    void deleteMarksTakesEveryKindOfOneKey()
    {
        const MarkVerify2 code{0};
        QVERIFY(interfaz->SetMark(MarkId::APPLYSTART, 1, 2, 0x01070000, nullptr, 0));
        QVERIFY(interfaz->SetMark(MarkId::VERIFY2, 1, 2, 0x01070000, &code, sizeof code));
        QVERIFY(interfaz->SetMark(MarkId::VERIFY2, 1, 2, 0x01080000, &code, sizeof code));
        // The last two marks each differ from the deleted key in one part, the version or the
        // device, so a delete that matched only part of the key would take one of them too.
        QVERIFY(interfaz->SetMark(MarkId::VERIFY2, 4, 2, 0x01070000, &code, sizeof code));
        interfaz->DeleteMarks(1, 2, 0x01070000);
        std::vector<IdUpdate> keys;
        interfaz->ListMarks(MarkId::VERIFY2, keys);
        QVERIFY(sameKeys(keys, {{1, 2, 0x01080000}, {4, 2, 0x01070000}}));
        keys.clear();
        interfaz->ListMarks(MarkId::APPLYSTART, keys);
        QVERIFY(keys.empty());
        // Unlike DeleteMarks, this removes the key under the one kind named.
        interfaz->DeleteMark(MarkId::VERIFY2, 4, 2, 0x01070000);
        keys.clear();
        interfaz->ListMarks(MarkId::VERIFY2, keys);
        QVERIFY(sameKeys(keys, {{1, 2, 0x01080000}}));
    }

    void listOfAnEmptyKind()
    {
        std::vector<IdUpdate> keys;
        // An empty result has two meanings, told apart by the return value: true when no kind
        // holds a mark, false when others do but this one does not. The first call therefore
        // depends on wipe having left nothing behind.
        QVERIFY(interfaz->ListMarks(MarkId::EXTAPPLY, keys)); // the table is empty
        QVERIFY(keys.empty());
        QVERIFY(interfaz->SetMark(MarkId::APPLYSTART, 3, 1, 5, nullptr, 0));
        QVERIFY(!interfaz->ListMarks(MarkId::EXTAPPLY, keys)); // other kinds hold marks
        QVERIFY(keys.empty());
    }

    void marksOutliveTheProcess()
    {
        MarkDwld2 record{};
        record.LenFile = 3000;
        QVERIFY(interfaz->SetMark(MarkId::DWLD2, 1, 2, 0x01070000, &record, sizeof record));
        // The child gets this process's home path, and the scenario name selects the branch in
        // childMain. Its findings come back as text, hence the string comparisons.
        const ChildResult child = runChild(QDir::homePath(), "read");
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(child.values.value("found"), QString("1"));
        QCOMPARE(child.values.value("lenFile"), QString("3000"));
        QCOMPARE(child.values.value("keys"), QString("1"));
    }

    void inMemoryStore()
    {
        const QByteArray a("first"), b("second"), c("third");
        interfaz->memoryMarkStore(MarkId::APPLY3, {4, 1, 5}, a.constData(), quint32(a.size()));
        interfaz->memoryMarkStore(MarkId::APPLY3, {4, 1, 9}, b.constData(), quint32(b.size()));
        // Same key as the first store, so "third" must take the place of "first". Both are 5 bytes
        // long, so only the content can tell them apart.
        interfaz->memoryMarkStore(MarkId::APPLY3, {4, 1, 5}, c.constData(), quint32(c.size()));
        // A mark of another kind under the same device and type. It must not appear in the APPLY3
        // list below.
        interfaz->memoryMarkStore(MarkId::DWLD2, {4, 1, 7}, nullptr, 0);

        char buffer[16] = {};
        quint32 version = 5;
        QVERIFY(interfaz->memoryMarkFetch(MarkId::APPLY3, 4, 1, &version, buffer, 5));
        QCOMPARE(QByteArray(buffer, 5), c);
        version = 0; // the highest version, written back
        // Version 9 wins although version 5 was stored last: the choice goes by version number,
        // not by order of storing.
        QVERIFY(interfaz->memoryMarkFetch(MarkId::APPLY3, 4, 1, &version, buffer, 6));
        QCOMPARE(version, 9u);
        QCOMPARE(QByteArray(buffer, 6), b);
        version = 9;
        // The version exists but its data is 6 bytes long, so a request for 2 is refused, as in
        // the database.
        QVERIFY(!interfaz->memoryMarkFetch(MarkId::APPLY3, 4, 1, &version, buffer, 2));
        // Version 6 lies between the stored 5 and 9. A version other than 0 must match exactly,
        // with no fallback to a neighbour.
        version = 6;
        QVERIFY(!interfaz->memoryMarkFetch(MarkId::APPLY3, 4, 1, &version, buffer, 5));

        std::vector<IdUpdate> keys;
        QVERIFY(interfaz->memoryMarkList(MarkId::APPLY3, keys));
        QVERIFY(sameKeys(keys, {{4, 1, 5}, {4, 1, 9}}));
        // Nothing of it reached the database.
        keys.clear();
        interfaz->ListMarks(MarkId::APPLY3, keys);
        QVERIFY(keys.empty());
    }
};

KIRO_TEST_MAIN_WITH_CHILD(TestUpdateMarks, childMain)
#include "tst_updatemarks.moc"
