// The record of the window's input values. Written only on the user-interface
// thread; the connect worker and the receive thread read a few fields.
#pragma once

#include <mutex>

struct SettingsRecord {
    char m_szAddress[20] = {};
    bool m_bMixToMono = false;
    bool m_bPlayFromStart = false;
    int m_nAudioDevice = -1;
    char m_szSavedName[32] = {};
    char m_szSavedPassword[32] = {};
    bool m_bReverseOrder = false;
    int m_nShowAll = 0;
    char m_szAudioPassword[20] = {};
    char m_szNumberFilter[200] = {};
    int m_nNumberColumn = 0;
    int m_nDirection = 0;
    char m_szTimeFrom[200] = {};
    char m_szTimeTo[200] = {};
    char m_szDateFrom[20] = {};
    char m_szDateTo[20] = {};
};

extern SettingsRecord Settings;

// Writers on the user-interface thread hold this lock while they change
// fields; readers on other threads hold it while they copy the fields they
// need (the user-interface thread reads without it, as the only writer).
extern std::mutex g_settingsLock;

// Copies at most size - 1 bytes of src into dst and always terminates it.
// The bounded copy every fixed-width text field of the system is filled with.
void CopyText(char* dst, int size, const char* src);
template <int N>
inline void CopyText(char (&dst)[N], const char* src) { CopyText(dst, N, src); }

// Consistent copies for readers off the user-interface thread.
struct AudioSettingsView {
    bool mixToMono = false;
    bool playFromStart = false;
    char audioPassword[20] = {};
};
AudioSettingsView ReadAudioSettings();
// Every field back to its initial value, under the lock.
void ResetSettings();
void ReadAddress(char (&out)[20]);
