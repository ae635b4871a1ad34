/*
 * Converts text between the program's Windows-1251 bytes and QString, and native 8-bit file paths
 * to and from QString. Windows-1251 is read byte by byte through Cp1251ToUnicode and written
 * through UTF-8 and Utf8ToCp1251; paths use QFile's name encoding.
 */
#include "platform/qt/QtText.h"

#include <QFile>

#include <cstring>

#include "platform/Cp1251.h"

QString FromCp1251(const char* text) {
    if (!text || !*text) return {};
    // One UTF-16 unit per byte: every Windows-1251 character lies in the BMP.
    QString out(static_cast<qsizetype>(std::strlen(text)), Qt::Uninitialized);
    QChar* dst = out.data();
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        *dst++ = QChar(static_cast<char16_t>(Cp1251ToUnicode(*p)));
    }
    return out;
}

std::string ToCp1251(const QString& text) { return Utf8ToCp1251(text.toUtf8().toStdString()); }

int CopyCp1251(const QString& text, char* buf, int maxChars) {
    if (!buf || maxChars < 0) return 0;
    // Passes maxChars + 1 as the size, which counts the byte the caller provides for the NUL.
    return Utf8ToCp1251(text.toUtf8().constData(), buf, maxChars + 1);
}

QString FromNativePath(const char* path) { return path ? QFile::decodeName(path) : QString(); }

bool CopyNativePath(const QString& path, char* buf, int maxChars) {
    if (!buf || maxChars < 0) return false;
    const QByteArray bytes = QFile::encodeName(path);
    // A path that does not fit is refused whole: with maxChars 5, a 6-byte path gives false and an
    // empty buf.
    if (bytes.size() > maxChars) {
        buf[0] = 0;
        return false;
    }
    std::memcpy(buf, bytes.constData(), static_cast<size_t>(bytes.size()));
    // The size is at most maxChars here, so the NUL lands inside the maxChars + 1 bytes buf must
    // hold.
    buf[bytes.size()] = 0;
    return true;
}
