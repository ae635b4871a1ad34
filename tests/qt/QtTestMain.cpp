// Runs the window tests inside one QApplication.
#include <QApplication>

#include <gtest/gtest.h>

#include "platform/qt/Translations.h"

// Whether Qt's Russian texts are installed here (the program loads them too).
bool g_qtTranslationsLoaded = false;

int main(int argc, char** argv) {
    // Test discovery runs the program without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    g_qtTranslationsLoaded = InstallRussianTranslations(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
