/*
 * Checks SignalBoolHelperClass, a QObject that holds one bool and announces every assignment to
 * it, and DownloadJob, a value that keeps a URL, a timestamp, a path and a file name. The flag
 * tests connect lambdas to its three signals and check the order of emission: changedState comes
 * first, then changedToTrue or changedToFalse, on every setTrue or setFalse, even when the value
 * does not change. The state has already changed when changedState reaches a listener. A listener
 * that sets the flag again runs the second emission inside the first. The job test checks that a
 * copy keeps what the constructor was given.
 */
#include "downloadjob.h"
#include "signalboolhelperclass.h"

#include <QList>
#include <QStringList>
#include <QTest>

namespace {

// Records every signal of a flag, in the order of emission.
void recordSignals(SignalBoolHelperClass &flag, QStringList *log)
{
    // Sender and receivers live in one thread, so these automatic connections are direct and the
    // log fills during the setter call itself.
    QObject::connect(&flag, &SignalBoolHelperClass::changedState, [log] { *log << "changedState"; });
    QObject::connect(&flag, &SignalBoolHelperClass::changedToTrue, [log] { *log << "changedToTrue"; });
    QObject::connect(&flag, &SignalBoolHelperClass::changedToFalse, [log] { *log << "changedToFalse"; });
}

} // namespace

class FlagAndJobTest : public QObject
{
    Q_OBJECT

private slots:
    void everyAssignmentIsAnnounced_data();
    void everyAssignmentIsAnnounced();
    void resetReachesOnlyStateListeners();
    void listenerThatSetsItsOwnFlagRunsNested();
    void jobKeepsWhatItWasGiven();
};

void FlagAndJobTest::everyAssignmentIsAnnounced_data()
{
    QTest::addColumn<bool>("startsTrue");
    QTest::addColumn<bool>("setTo");
    QTest::addColumn<QStringList>("emitted");

    // Both rows ending at true expect the same pair: the flag does not skip its signals when the
    // value is unchanged.
    const QStringList toTrue{"changedState", "changedToTrue"};
    const QStringList toFalse{"changedState", "changedToFalse"};
    QTest::newRow("false to true") << false << true << toTrue;
    QTest::newRow("true to true") << true << true << toTrue;
    QTest::newRow("true to false") << true << false << toFalse;
    QTest::newRow("false to false") << false << false << toFalse;
}

void FlagAndJobTest::everyAssignmentIsAnnounced()
{
    QFETCH(bool, startsTrue);
    QFETCH(bool, setTo);
    QFETCH(QStringList, emitted);

    SignalBoolHelperClass flag;
    // A new flag starts false and without a parent.
    QCOMPARE(flag.getState(), false);
    QCOMPARE(flag.parent(), nullptr);
    if (startsTrue)
        flag.setTrue();

    QStringList log;
    recordSignals(flag, &log);
    // Starts at the opposite of setTo, so the comparison passes only if the listener ran and read
    // the new state.
    bool stateSeenByListener = !setTo;
    connect(&flag, &SignalBoolHelperClass::changedState,
            [&] { stateSeenByListener = flag.getState(); });

    // The receivers connected by recordSignals run before the one connected after them, in
    // connection order.
    setTo ? flag.setTrue() : flag.setFalse();
    QCOMPARE(log, emitted);
    QCOMPARE(flag.getState(), setTo);
    QCOMPARE(stateSeenByListener, setTo);
}

void FlagAndJobTest::resetReachesOnlyStateListeners()
{
    SignalBoolHelperClass flag;
    int stateRuns = 0;
    int trueRuns = 0;
    connect(&flag, &SignalBoolHelperClass::changedState, [&] { ++stateRuns; });
    connect(&flag, &SignalBoolHelperClass::changedToTrue, [&] { ++trueRuns; });
    // Connected by signature, as signals of other objects are.
    SignalBoolHelperClass gate;
    // A connection by signature string needs setFalse to be declared as a slot, or it fails when
    // the program runs.
    connect(&gate, SIGNAL(changedToTrue()), &flag, SLOT(setFalse()));

    flag.setFalse();
    QCOMPARE(stateRuns, 1);
    QCOMPARE(trueRuns, 0);

    flag.setTrue();
    QCOMPARE(stateRuns, 2);
    QCOMPARE(trueRuns, 1);

    // gate's changedToTrue calls flag.setFalse, which emits changedState a third time but no
    // changedToTrue, so trueRuns stays 1.
    gate.setTrue();
    QCOMPARE(flag.getState(), false);
    QCOMPARE(stateRuns, 3);
    QCOMPARE(trueRuns, 1);
}

void FlagAndJobTest::listenerThatSetsItsOwnFlagRunsNested()
{
    SignalBoolHelperClass flag;
    QStringList trace;
    int depth = 0;
    connect(&flag, &SignalBoolHelperClass::changedState, [&] {
        // depth is never decremented, so the nested call sees level 2 while the outer call keeps
        // level 1.
        const int level = ++depth;
        trace << QStringLiteral("enter %1").arg(level);
        // Only the outer call sets the flag again; without this guard, every setTrue would start
        // another one without end.
        if (level == 1)
            flag.setTrue();
        trace << QStringLiteral("leave %1").arg(level);
    });
    connect(&flag, &SignalBoolHelperClass::changedToTrue, [&] { trace << "changedToTrue"; });

    // Outer setTrue emits changedState and enters level 1, which calls setTrue. That inner call
    // runs level 2 and its own changedToTrue before level 1 leaves, and the outer changedToTrue
    // comes last.
    flag.setTrue();
    // The inner call runs all receivers before the outer listener goes on.
    QCOMPARE(trace, (QStringList{"enter 1", "enter 2", "leave 2", "changedToTrue", "leave 1",
                                 "changedToTrue"}));
}

void FlagAndJobTest::jobKeepsWhatItWasGiven()
{
    const QUrl url(QStringLiteral("https://dl.test/wow-client-patch/live/Data/patch-4.kpk"));
    const QDateTime stamp(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
    // Built with an empty path and file name, which the checks below expect to get back unchanged.
    const DownloadJob job(url, stamp, QString(), QString());

    const DownloadJob copy = job;
    // The initializer list copies both jobs again, so every copy made along the way must keep the
    // URL and the timestamp.
    for (const DownloadJob &j : {job, copy}) {
        QCOMPARE(j.url(), url);
        QCOMPARE(j.timestamp(), stamp);
        QVERIFY(j.path().isEmpty());
        QVERIFY(j.fileName().isEmpty());
    }
}

QTEST_MAIN(FlagAndJobTest)
#include "tst_flagandjob.moc"
