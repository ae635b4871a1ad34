// The desktop program's own options, run as a user would start it.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each case starts the built program as a separate process and checks its exit code, what it
// prints and that it leaves no files behind.
TEST(ProgramOptions, HelpPrintsAndUnknownOptionsAreRefusedWithoutTouchingTheSettings) {
    const struct {
        QStringList args;
        int status;
        const char* out;  // expected in stdout
        const char* err;  // expected in stderr
    } cases[] = {
        {{QStringLiteral("--help")}, 0, "usage: orvex [ADDRESS]", ""},
        {{QStringLiteral("-h")}, 0, "usage: orvex [ADDRESS]", ""},
        {{QStringLiteral("10.0.0.1"), QStringLiteral("--help")}, 0, "usage: orvex [ADDRESS]", ""},
        {{QStringLiteral("--adress"), QStringLiteral("10.0.0.1")}, 2, "", "orvex: unknown option '--adress'\nusage:"},
        {{QStringLiteral("-")}, 2, "", "unknown option '-'"},
        // Qt's own options are taken out first; what is left is checked.
        {{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-x")}, 2, "", "unknown option '-x'"},
    };
    // Every case gets a fresh temporary work directory, so the final check sees only what that one
    // run wrote.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        QTemporaryDir work;
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // ORVEX_DIR sends the program's work directory to the temporary one; the offscreen
        // platform lets it start without a display.
        env.insert(QStringLiteral("ORVEX_DIR"), work.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(ORVEX_PROGRAM), c.args);
        // Waits up to twenty seconds; a run that hangs ends the whole test here.
        ASSERT_TRUE(program.waitForFinished(20000));
        // A normal exit rules out a crash, so the exit code compared next is the program's own: 0
        // for help, 2 for a refused option.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), c.status);
        EXPECT_TRUE(QString::fromUtf8(program.readAllStandardOutput()).contains(QLatin1String(c.out)));
        EXPECT_TRUE(QString::fromUtf8(program.readAllStandardError()).contains(QLatin1String(c.err)));
        EXPECT_TRUE(QDir(work.path()).entryList(QDir::Files).isEmpty()) << "no settings file, no state file";
    }
}

}  // namespace
