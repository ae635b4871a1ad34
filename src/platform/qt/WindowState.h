// What the window remembers between runs beyond the settings file: its size
// and place, and the folder each Save dialog was last used in. Kept in a file
// of its own beside the settings file, so that one keeps its fixed lines.
#pragma once

#include <QByteArray>
#include <QString>

#include <map>

class CWindowState {
public:
    // The file's name in the work directory.
    static constexpr const char* kFileName = "OrvexWindow.cfg";

    // Reads the file; a missing or unreadable file leaves everything empty.
    void Load(const QString& path);
    // Writes the file safely (a private name renamed into place); false on failure.
    bool Save(const QString& path) const;

    QByteArray geometry;  // QWidget::saveGeometry
    // The last folder per dialog, keyed by the dialog's kind (its filter's description).
    QString Folder(const QString& kind) const;
    void SetFolder(const QString& kind, const QString& folder);

private:
    std::map<QString, QString> m_folders;
};
