/*
 * Reads and writes the window's remembered geometry and the last folder per Save dialog kind, as
 * tab-separated lines. Load clears everything first, so a later Save writes only what was read or
 * set since. SetFolder refuses text containing the separator or a line break, so Save never writes
 * a line that Load would split wrongly.
 */
#include "platform/qt/WindowState.h"

#include <QFile>
#include <QSaveFile>
#include <QTextStream>

namespace {

// One entry a line: "geometry<TAB>base64" or "folder<TAB>kind<TAB>path".
constexpr char kSep = '\t';
// A file far bigger than the few lines written is not this file.
constexpr qint64 kMaxFileBytes = 64 * 1024;

bool Storable(const QString& text) {
    return !text.contains(QLatin1Char(kSep)) && !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'));
}

}  // namespace

void CWindowState::Load(const QString& path) {
    geometry.clear();
    m_folders.clear();
    QFile file(path);
    // A missing, unreadable or oversized file is treated alike, leaving the cleared state.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text) || file.size() > kMaxFileBytes) return;
    const QString text = QString::fromUtf8(file.readAll());
    // Lines with an unknown key or the wrong field count are skipped. A later line for the same
    // geometry or folder kind overrides an earlier one.
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char(kSep));
        if (fields.size() == 2 && fields[0] == QLatin1String("geometry")) {
            // The field is trimmed before decoding, so stray whitespace does not reach the base64
            // decoder.
            geometry = QByteArray::fromBase64(fields[1].trimmed().toLatin1());
        } else if (fields.size() == 3 && fields[0] == QLatin1String("folder") && !fields[1].isEmpty() &&
                   !fields[2].isEmpty()) {
            m_folders[fields[1]] = fields[2];
        }
    }
}

bool CWindowState::Save(const QString& path) const {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    QTextStream out(&file);
    // Empty geometry writes no line, and Load then leaves geometry empty.
    if (!geometry.isEmpty()) out << "geometry" << kSep << QString::fromLatin1(geometry.toBase64()) << '\n';
    for (const auto& [kind, folder] : m_folders) out << "folder" << kSep << kind << kSep << folder << '\n';
    out.flush();
    // The file is committed only if every write succeeded. Otherwise QSaveFile discards the new
    // file and the old one stays.
    return out.status() == QTextStream::Ok && file.commit();
}

QString CWindowState::Folder(const QString& kind) const {
    const auto it = m_folders.find(kind);
    return it == m_folders.end() ? QString() : it->second;
}

void CWindowState::SetFolder(const QString& kind, const QString& folder) {
    if (kind.isEmpty() || folder.isEmpty() || !Storable(kind) || !Storable(folder)) return;
    m_folders[kind] = folder;
}
