// The window's uses of the one protocol client: it creates it at set-up,
// sends the user's login through it and stops it when the window is destroyed.
#pragma once

// Creates the client on the heap and stores it in g_pClient; its construction
// starts the receive thread.
void CreateProtocolClient();
// Asks the client to stop (notify set); its receive thread clears g_pClient
// and deletes it. Returns at once.
void StopProtocolClient();
// SendLogin through the client, when there is one.
void SendUserLogin(const char* name, const char* password);
// Logs in with the remembered account (the name and password kept when
// "запомнить" was ticked), when a name is remembered; true when it was sent.
// Any thread.
bool SendRememberedLogin();
// g_pClient is not null.
bool ProtocolClientExists();
