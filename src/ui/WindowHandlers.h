// The window's handlers of the live list and of the login answer.
#pragma once

// User-interface thread: a double-click on the live list, the listen button,
// and copying the selected line's caller.
void SelectLiveLine();
void ToggleLiveListening();
void CopyLiveCaller();

// The recorder's answer to a login (receive thread).
void OnLoginAccepted();
void OnLoginRefused();
