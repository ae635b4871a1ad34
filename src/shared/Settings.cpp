/*
 * Holds the one settings record and the lock that guards it, and gives threads other than the
 * user-interface thread locked copies of just the fields they need. CopyText is the bounded string
 * copy these fields are filled with.
 */
#include "shared/Settings.h"

#include <cstring>

SettingsRecord Settings;
std::mutex g_settingsLock;

// Example: size 4 and src "abcdef" give "abc" plus the terminator. A null src gives an empty
// string, and a null dst or a size of 0 or less writes nothing.
void CopyText(char* dst, int size, const char* src) {
    if (!dst || size <= 0) return;
    int i = 0;
    if (src) {
        for (; i < size - 1 && src[i]; ++i) dst[i] = src[i];
    }
    dst[i] = 0;
}

AudioSettingsView ReadAudioSettings() {
    AudioSettingsView v;
    std::lock_guard<std::mutex> lock(g_settingsLock);
    v.mixToMono = Settings.m_bMixToMono;
    v.playFromStart = Settings.m_bPlayFromStart;
    // The whole array is copied and the last byte is then forced to 0, so even a field with no
    // terminator yields a terminated copy.
    std::memcpy(v.audioPassword, Settings.m_szAudioPassword, sizeof v.audioPassword);
    v.audioPassword[sizeof v.audioPassword - 1] = 0;
    return v;
}

void ResetSettings() {
    std::lock_guard<std::mutex> lock(g_settingsLock);
    Settings = SettingsRecord{};
}

void ReadAddress(char (&out)[20]) {
    std::lock_guard<std::mutex> lock(g_settingsLock);
    std::memcpy(out, Settings.m_szAddress, sizeof out);
    out[sizeof out - 1] = 0;
}
