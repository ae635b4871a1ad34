// Qt's own texts (standard dialogs, message box buttons, context menus of
// edits) in Russian, like the window, whatever the desktop's language.
#pragma once

class QCoreApplication;

// Loads Qt's Russian translations into the application and makes Russian the
// default locale. Returns false when the translation files are not installed
// (Qt's English texts then remain).
bool InstallRussianTranslations(QCoreApplication& app);
