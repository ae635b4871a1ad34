// What a real window reports to the window logic, always on the window's own
// thread. Toolkit-free, so every desktop window speaks it.
#pragma once

class IWindowEvents {
public:
    virtual ~IWindowEvents() = default;
    virtual void OnButtonClicked(int id) = 0;
    virtual void OnListDblClk(int listId) = 0;
    virtual void OnListRClick(int listId) = 0;
    virtual void OnListKeyDown(int listId, int key) = 0;
    // The history list's "save as" command: the recording of the selected
    // row offered for saving, as a repeated double-click does.
    virtual void OnHistorySaveAs() = 0;
    virtual void OnAddressChanged() = 0;
    // The user changed the audio password or picked another output device.
    virtual void OnAudioSettingChanged() {}
    virtual void OnTimer(int timerId) = 0;
    virtual void OnSize(int sizeType, int width, int height) = 0;
    virtual void OnOK() = 0;
    virtual void OnCancel() = 0;
    virtual void OnClose() = 0;
};
