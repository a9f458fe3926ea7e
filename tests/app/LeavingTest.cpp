// Leaving the program, in a child process: by the exit button (click, Space, Alt+X) the contact message
// shows once with the window still there and the program ends at once; by closing the window it goes
// first, then the message shows once as the program ends. Also when either happens during a listing.
#include "DetailsText.h"

#include <QProcess>
#include <QTest>

class LeavingTest : public QObject {
  Q_OBJECT

 private slots:
  void theContactMessageShowsOnce_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("windowShown");   // while the message is shown
    QTest::addColumn<bool>("terminateRan");  // the code after the event loop ran, as it does after a close
    QTest::newRow("exit button clicked") << "exit-click" << true << false;
    QTest::newRow("Space on the exit button") << "exit-space" << true << false;
    QTest::newRow("Alt+X") << "exit-alt-x" << true << false;
    QTest::newRow("Alt+X during a listing") << "exit-during-listing" << true << false;
    QTest::newRow("window closed") << "close" << false << true;
    QTest::newRow("window closed during a listing") << "close-during-listing" << false << true;
  }
  void theContactMessageShowsOnce() {
    QFETCH(QString, scenario);
    QFETCH(bool, windowShown);
    QFETCH(bool, terminateRan);
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The scripted program is built beside this test.
    program.start(QCoreApplication::applicationDirPath() + QStringLiteral("/" SCRIPTED_PROGRAM), {scenario});
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    // Windows ends the program's text lines with CR LF.
    const QStringList lines =
        QString::fromUtf8(program.readAllStandardOutput()).remove('\r').split('\n', Qt::SkipEmptyParts);
    QString expectedBox = QStringLiteral("BOX title=Queries? style=64 visible=%1 text=").arg(windowShown ? 1 : 0) +
                          ContactMessage().replace("\r", "\\r").replace("\n", "\\n");
    QStringList expected{expectedBox};
    if (terminateRan) expected << QStringLiteral("ENDED 0");
    QCOMPARE(lines, expected);
  }
};

QTEST_GUILESS_MAIN(LeavingTest)
#include "LeavingTest.moc"
