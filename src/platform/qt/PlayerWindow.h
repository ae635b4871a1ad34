// "Проигрыватель": the window the recordings chosen in the history are heard
// in. A window of its own owned by the main window; it shows the call, the
// overview of both sides with the position, the transport (Space, Left/Right
// 5 s, Home), the position and length, speed, volume and a mute per side,
// Save As, and the way out to the desktop's own player.
//
// The sound goes through the platform's audio output on the device chosen in
// the settings, as a stream of its own beside live listening; when live
// listening starts, the player pauses.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

#include "calldata/CallStore.h"

class CPlayer;
class CWaveformView;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;
class QToolButton;

class CPlayerWindow final : public QWidget {
    Q_OBJECT
public:
    explicit CPlayerWindow(QWidget* owner);
    ~CPlayerWindow() override;

    // Shows the window with the recording in the file at path (native 8-bit)
    // of the given call, and plays it from the start.
    void Open(const std::string& path, const CallRecord& call);

    void TogglePlay();
    void SkipSeconds(int seconds);
    void SeekTo(int64_t frame);

    // For tests and screenshots.
    CPlayer& Player() { return *m_player; }
    CWaveformView* Waveform() const { return m_wave; }
    QLabel* CallLabel() const { return m_call; }
    QLabel* TimeLabel() const { return m_time; }
    QLabel* StatusLabel() const { return m_status; }
    QComboBox* SpeedBox() const { return m_speed; }
    QSlider* VolumeSlider() const { return m_volume; }
    QCheckBox* MuteBox(int side) const { return m_mute[side & 1]; }
    QPushButton* SaveButton() const { return m_save; }
    QPushButton* ExternalButton() const { return m_external; }
    // Brings the texts and the picture up to date now (the timer does it while shown).
    void Refresh();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Play();
    void Pause();
    void UpdatePlayButton();

    std::unique_ptr<CPlayer> m_player;
    std::string m_path;
    CallRecord m_callRecord{};
    bool m_loaded = false;
    int32_t m_lastListenPos = -1;

    QLabel* m_call = nullptr;
    CWaveformView* m_wave = nullptr;
    QToolButton* m_start = nullptr;
    QToolButton* m_back = nullptr;
    QToolButton* m_play = nullptr;
    QToolButton* m_forward = nullptr;
    QLabel* m_time = nullptr;
    QComboBox* m_speed = nullptr;
    QSlider* m_volume = nullptr;
    QCheckBox* m_mute[2] = {nullptr, nullptr};
    QPushButton* m_save = nullptr;
    QPushButton* m_external = nullptr;
    QLabel* m_status = nullptr;
    QTimer* m_timer = nullptr;
};

// Makes the recordings delivered for playing open in a player window owned
// by `owner` (instead of the shell's open). UI thread.
void InstallPlayerWindow(QWidget* owner);
// Back to the shell's open, and the player window gone. Before the owner goes.
void UninstallPlayerWindow();
// The player window, once a recording has been delivered (UI thread); else nullptr.
CPlayerWindow* CurrentPlayerWindow();
