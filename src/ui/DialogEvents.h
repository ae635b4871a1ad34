// Connects the real window's events to the window logic.
#pragma once

#include "platform/WindowEvents.h"
#include "ui/MainDlg.h"

// Adapts the platform's window event interface to the dialog: each event is passed on unchanged to
// the dialog method of the same name, with no filtering, reordering or thread switching.
class CDialogEvents final : public IWindowEvents {
public:
    // Holds only a reference, so the dialog must outlive this adapter; an event delivered after
    // the dialog is destroyed would reach a dangling reference.
    explicit CDialogEvents(CORVEXDlg& dlg) : m_dlg(dlg) {}

    void OnButtonClicked(int id) override { m_dlg.OnButtonClicked(id); }
    void OnListDblClk(int listId) override { m_dlg.OnListDblClk(listId); }
    void OnListRClick(int listId) override { m_dlg.OnListRClick(listId); }
    void OnListKeyDown(int listId, int key) override { m_dlg.OnListKeyDown(listId, key); }
    void OnHistorySaveAs() override { m_dlg.OnHistorySaveAs(); }
    void OnAddressChanged() override { m_dlg.OnAddressChanged(); }
    void OnAudioSettingChanged() override { m_dlg.OnAudioSettingChanged(); }
    void OnTimer(int timerId) override { m_dlg.OnTimer(timerId); }
    void OnSize(int sizeType, int width, int height) override { m_dlg.OnSize(sizeType, width, height); }
    void OnOK() override { m_dlg.OnOK(); }
    void OnCancel() override { m_dlg.OnCancel(); }
    void OnClose() override { m_dlg.OnClose(); }

private:
    CORVEXDlg& m_dlg;
};
